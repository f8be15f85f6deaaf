#include "ToolHarness.h"

#include "support/Signals.h"
#include "tools/render/io/Demo.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;
constexpr int length = 4 * 48000;

double jsonNumber (const juce::var& v)
{
    return v.isVoid() ? -std::numeric_limits<double>::infinity() : (double) v;
}
} // namespace

// The tool's report must say what libebur128 says about the same files.
TEST_F (ToolTest, ReportAgreesWithLibebur128OnTheFiles)
{
    const auto left = musicLike (rate, length, 0.5f, 3), right = musicLike (rate, length, 0.4f, 4);
    writeWav ("in.wav", { left, right }, rate);

    const auto run = runTool ({ path ("in.wav"),
                                path ("out.wav"),
                                "--float",
                                "--set",
                                "threshold=-3",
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
    for (const auto& [key, name] : sides)
    {
        SCOPED_TRACE (key);
        const auto reading = readWithEbur128 (readWav (name));
        const auto& reported = json[key];
        EXPECT_NEAR (jsonNumber (reported["integratedLufs"]), reading.integrated, 0.01);
        EXPECT_NEAR (jsonNumber (reported["loudnessRangeLu"]), reading.range, 0.01);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (jsonNumber (reported["samplePeakDbfs"][ch]), reading.samplePeakDb[(size_t) ch], 0.01);
            EXPECT_NEAR (jsonNumber (reported["truePeakDbtp"][ch]), reading.truePeakDb[(size_t) ch], 0.01);
        }
    }
    EXPECT_DOUBLE_EQ ((double) json["ceilingDb"], -1.0);

    // The plug-in's own reading, when this build publishes one, is close to libebur128's.
    const auto& own = json["pluginReadings"]["integratedLufs"];
    if (! own.isVoid())
    {
        EXPECT_NEAR ((double) own, jsonNumber (json["outputLoudness"]["integratedLufs"]), 0.5);
    }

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
    ASSERT_EQ (a.samples.getNumSamples(), 6 * 48000);
    ASSERT_EQ (a.samples.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a.samples.getReadPointer (ch),
                                b.samples.getReadPointer (ch),
                                sizeof (float) * (size_t) a.samples.getNumSamples()),
                   0);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (a.samples.getMagnitude (0, a.samples.getNumSamples())), -3.0f, 0.01f);

    // Drums start after the intro: the second half is louder than the first seconds.
    const auto intro = a.samples.getRMSLevel (0, 0, 3 * 48000);
    const auto full = a.samples.getRMSLevel (0, 4 * 48000, 2 * 48000);
    EXPECT_GT (full, 2.0f * intro);
}
