/*
 * Checks the render tool's loudness report against libebur128 run on the same input and output
 * files, and checks its JSON settings, limiter readings and PNG images as well as the demo
 * generator. loudestWindows feeds a file to libebur128 in 100 ms hops and keeps the highest
 * momentary and short-term readings among windows lying wholly inside the file. jsonNumber turns
 * an absent JSON value into minus infinity so it compares with the -HUGE_VAL start of
 * loudestWindows. The Demo test requires makeDemo to give the same samples on two calls, to peak
 * near -3 dBFS and to grow louder after its intro.
 */
#include "ToolHarness.h"

#include "support/FrequencyDomain.h"
#include "support/Signals.h"
#include "tools/render/io/Demo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <ebur128.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;
// 5 s at 48 kHz: 240000 frames.
constexpr int length = 5 * 48000;

double jsonNumber (const juce::var& v)
{
    // A void var is an absent key; minus infinity stands for "no reading" the same way
    // loudestWindows does.
    return v.isVoid() ? -std::numeric_limits<double>::infinity() : (double) v;
}

// The loudest momentary and short-term loudness as libebur128 itself reads
// them every 100 ms, windows wholly inside the file.
std::pair<double, double> loudestWindows (const render::AudioData& audio)
{
    // Two interleaved channels at the file's own rate, with only the momentary and short-term
    // modes enabled.
    auto* state = ebur128_init (2, (unsigned long) audio.sampleRate, EBUR128_MODE_M | EBUR128_MODE_S);
    // At 48 kHz a hop is 4800 frames, 100 ms.
    const auto hop = (int) (audio.sampleRate / 10);
    std::vector<float> frames ((size_t) hop * 2);
    double momentary = -HUGE_VAL, shortTerm = -HUGE_VAL;
    // Only whole hops are fed; a tail shorter than a hop is dropped, so each window ends inside
    // the file.
    for (int start = 0, hops = 1; start + hop <= audio.samples.getNumSamples(); start += hop, ++hops)
    {
        // libebur128 takes interleaved frames: L, R, L, R.
        for (int i = 0; i < hop; ++i)
            for (int ch = 0; ch < 2; ++ch)
                frames[(size_t) (i * 2 + ch)] = audio.samples.getSample (ch, start + i);
        ebur128_add_frames_float (state, frames.data(), (size_t) hop);
        double value = 0.0;
        // The momentary window is 400 ms (4 hops) and the short-term one 3 s (30 hops); earlier
        // readings would include time before the file starts. For 240000 frames there are 50 hops,
        // so 47 momentary and 21 short-term readings.
        if (hops >= 4 && ebur128_loudness_momentary (state, &value) == EBUR128_SUCCESS)
            momentary = std::max (momentary, value);
        if (hops >= 30 && ebur128_loudness_shortterm (state, &value) == EBUR128_SUCCESS)
            shortTerm = std::max (shortTerm, value);
    }
    ebur128_destroy (&state);
    return { momentary, shortTerm };
}
} // namespace

// The tool's report must say what libebur128 says about the same files.
TEST_F (ToolTest, ReportAgreesWithLibebur128OnTheFiles)
{
    const auto left = musicLike (rate, length, 0.5f, 3), right = musicLike (rate, length, 0.4f, 4);
    writeWav ("in.wav", { left, right }, rate);

    // --float keeps the output unrounded, so the output side compares the samples the tool
    // measured.
    const auto run = runTool ({ path ("in.wav"),
                                path ("out.wav"),
                                "--float",
                                "--set",
                                "threshold=-9",
                                "--json",
                                path ("report.json"),
                                "--png-plot",
                                path ("plot.png"),
                                "--png-editor",
                                path ("editor.png") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("Integrated loudness (LUFS)")) << run.out;

    const auto json = juce::JSON::parse (file ("report.json"));
    ASSERT_TRUE (json.isObject());

    const std::pair<const char*, const char*> sides[] = { { "inputLoudness", "in.wav" },
                                                          { "outputLoudness", "out.wav" } };
    // Input and output are each checked against their own file on disk.
    for (const auto& [key, name] : sides)
    {
        SCOPED_TRACE (key);
        const auto audio = readWav (name);
        const auto reading = readWithEbur128 (audio);
        const auto& reported = json[key];
        EXPECT_NEAR (jsonNumber (reported["integratedLufs"]), reading.integrated, 0.01);
        EXPECT_NEAR (jsonNumber (reported["loudnessRangeLu"]), reading.range, 0.01);
        const auto [momentary, shortTerm] = loudestWindows (audio);
        EXPECT_NEAR (jsonNumber (reported["maxMomentaryLufs"]), momentary, 0.01);
        EXPECT_NEAR (jsonNumber (reported["maxShortTermLufs"]), shortTerm, 0.01);
        // The true peak is the band-limited reconstruction's, not libebur128's 4x reading.
        std::vector<double> idealPeakDb;
        // Each channel's band-limited true peak in dB; the -300 dB floor gives silence a finite
        // value.
        for (int ch = 0; ch < 2; ++ch)
            idealPeakDb.push_back (juce::Decibels::gainToDecibels (
                idealTruePeak (audio.samples.getReadPointer (ch), audio.samples.getNumSamples()),
                -300.0));
        const auto highestTruePeak = *std::max_element (idealPeakDb.begin(), idealPeakDb.end());
        // Peak-to-loudness is the highest channel's true peak minus integrated loudness; 0.03
        // allows for two readings' errors adding up.
        EXPECT_NEAR (jsonNumber (reported["peakToLoudnessDb"]), highestTruePeak - reading.integrated, 0.03);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (jsonNumber (reported["samplePeakDbfs"][ch]), reading.samplePeakDb[(size_t) ch], 0.01);
            EXPECT_NEAR (jsonNumber (reported["truePeakDbtp"][ch]), idealPeakDb[(size_t) ch], 0.02);
            // The DC offset is the plain mean of a channel's samples.
            double mean = 0.0;
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
                mean += audio.samples.getSample (ch, i);
            EXPECT_NEAR (jsonNumber (reported["dcOffset"][ch]), mean / audio.samples.getNumSamples(), 1.0e-6);
        }
    }
    // No ceiling is set, so -1 dB is the reported default.
    EXPECT_DOUBLE_EQ ((double) json["ceilingDb"], -1.0);

    // Settings as numbers in the units their keys name.
    const auto& settings = json["settings"];
    EXPECT_DOUBLE_EQ ((double) settings["thresholdDb"], -9.0);
    // releaseMs and mode are not set, so these are the defaults.
    EXPECT_DOUBLE_EQ ((double) settings["releaseMs"], 150.0);
    EXPECT_EQ (settings["mode"].toString(), "Clean");
    EXPECT_TRUE (settings["autorelease"].isBool());
    EXPECT_FALSE ((bool) settings["delta"]);

    // Music peaking at -6 dBFS driven 9 dB into a -1 dB ceiling: it takes off something on average,
    // and at its most more than that.
    const auto& reduction = json["pluginReadings"];
    // Reduction is reported as a positive number of dB.
    EXPECT_GT ((double) reduction["averageLimiterReductionDb"], 0.0);
    EXPECT_GT ((double) reduction["largestLimiterReductionDb"], (double) reduction["averageLimiterReductionDb"]);
    EXPECT_TRUE (run.out.contains ("Limiter     largest")) << run.out;
    EXPECT_TRUE (run.out.contains ("Max short-term (LUFS)")) << run.out;

    // loadFrom gives an invalid image when the file is missing or cannot be decoded.
    const auto plot = juce::ImageFileFormat::loadFrom (file ("plot.png"));
    EXPECT_TRUE (plot.isValid());
    EXPECT_GT (plot.getWidth(), 0);
    const auto editor = juce::ImageFileFormat::loadFrom (file ("editor.png"));
    EXPECT_TRUE (editor.isValid());
}

TEST (Demo, IsTheSameEveryTimeAndPeaksNearMinus3Dbfs)
{
    const auto a = render::makeDemo (render::demoSampleRate, 6.0);
    const auto b = render::makeDemo (render::demoSampleRate, 6.0);
    // 6 s must give 288000 frames, so the demo rate is 48 kHz.
    ASSERT_EQ (a.samples.getNumSamples(), 6 * 48000);
    ASSERT_EQ (a.samples.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a.samples.getReadPointer (ch),
                                b.samples.getReadPointer (ch),
                                sizeof (float) * (size_t) a.samples.getNumSamples()),
                   0);
    // getMagnitude is the highest absolute sample over both channels, so the peak must lie within
    // 0.01 dB of -3 dBFS.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (a.samples.getMagnitude (0, a.samples.getNumSamples())), -3.0f, 0.01f);

    // Drums start after the intro: the second half is louder than the first seconds.
    const auto intro = a.samples.getRMSLevel (0, 0, 3 * 48000);
    const auto full = a.samples.getRMSLevel (0, 4 * 48000, 2 * 48000);
    EXPECT_GT (full, 2.0f * intro);
}
