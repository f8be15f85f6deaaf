#include "ToolHarness.h"

#include "support/FrequencyDomain.h"
#include "support/PinkNoise.h"
#include "support/Signals.h"
#include "support/TruePeak.h"
#include "tools/render/delivery/Delivery.h"
#include "tools/render/delivery/TargetSearch.h"
#include "tools/render/measure/TruePeakChecker.h"

#include <ebur128.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 44100.0;
constexpr double limitDbtp = -1.0;

double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}

// The highest true peak of a file by an independent 32x reference.
double referencePeakDb (const render::AudioData& audio)
{
    double peak = 0.0;
    for (int ch = 0; ch < audio.samples.getNumChannels(); ++ch)
        peak = std::max (peak, (double) truePeak32x (audio.samples.getReadPointer (ch), audio.samples.getNumSamples()));
    return toDb (peak);
}

double highest (const std::vector<double>& values)
{
    return *std::max_element (values.begin(), values.end());
}

std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

// Dense content up to the top of the band: music-like material with white noise on top.
std::vector<float> broadband (int length, std::uint32_t seed)
{
    auto x = musicLike (rate, length, 0.6f, seed);
    const auto hiss = noise (length, 0.25f, seed + 7);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += hiss[i];
    return x;
}

class Delivery : public ToolTest
{
protected:
    void writeStereo (const juce::String& name, const std::vector<float>& left, const std::vector<float>& right)
    {
        writeWav (name, { left, right }, rate, true);
    }

    // Every written track holds the limit by libebur128 and by the reference.
    void expectPeaksHeld (const juce::String& name)
    {
        SCOPED_TRACE (name);
        const auto out = readWav (name);
        EXPECT_LE (highest (readWithEbur128 (out).truePeakDb), limitDbtp);
        EXPECT_LE (referencePeakDb (out), limitDbtp);
    }
};
} // namespace

TEST (TruePeakChecker, ReadsInterSamplePeaksLikeAnIndependentReference)
{
    // A sine at a quarter of the rate, sampled 45 degrees off its crests,
    // peaks 3 dB above its samples; pink noise peaks somewhere in between.
    const auto quarter = sine (rate / 4.0, rate, 4096, 0.5f, juce::MathConstants<double>::pi / 4.0);
    const auto hiss = pinkNoise (8192, 0.5f, 3);
    for (const auto* x : { &quarter, &hiss })
    {
        juce::AudioBuffer<float> block (1, (int) x->size());
        block.copyFrom (0, 0, x->data(), (int) x->size());
        render::TruePeakChecker checker;
        checker.reset (1);
        // In uneven blocks: the history must carry across.
        for (int start = 0; start < block.getNumSamples(); start += 1000)
        {
            const auto n = std::min (1000, block.getNumSamples() - start);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 1, start, n);
            checker.process (view, n);
        }
        checker.finish();
        EXPECT_NEAR (checker.peakDb(), toDb (truePeak32x (x->data(), (int) x->size())), 0.1);
    }
}

TEST (TargetSearch, TrimsALoudTrackDownAndSaysWhatLimitsTheOtherWay)
{
    // Idle limiter below threshold 0: the loudness follows the trim dB for dB.
    const auto loud = [] (int step) { return step < 0 ? -8.0 + 0.1 * step : -8.0 + 0.02 * step; };
    const auto found = render::searchDrive (-14.0, true, loud);
    EXPECT_TRUE (found.reachable);
    EXPECT_NEAR (found.trimDb, -6.0, 0.15);
    EXPECT_EQ (found.thresholdDb, 0.0f);
    EXPECT_LE (found.renders, 3);

    const auto handTrimmed = render::searchDrive (-14.0, false, loud);
    EXPECT_FALSE (handTrimmed.reachable);
    EXPECT_EQ (handTrimmed.limit, render::SearchLimit::trimRange);

    const auto rising = [] (int step) { return -20.0 + 0.05 * step; };
    EXPECT_EQ (render::searchDrive (-5.0, true, rising).limit, render::SearchLimit::thresholdRange);
    const auto hump = [] (int step) { return step < 120 ? -20.0 + 0.08 * step : -10.4 - 0.05 * (step - 120); };
    const auto humped = render::searchDrive (-8.0, true, hump);
    EXPECT_EQ (humped.limit, render::SearchLimit::release);
    EXPECT_NEAR (humped.loudestLufs, -10.4, 0.5);
}

// Broadband material driven 9 dB into a -1 dB ceiling: the plug-in's own
// detector lets libebur128 read a little over the ceiling; the delivered
// file must not.
TEST_F (Delivery, DrivenBroadbandMaterialHoldsTheTruePeakLimit)
{
    const auto length = (int) (6 * rate);
    writeStereo ("pink.wav", pinkNoise (length, 0.9f, 21), pinkNoise (length, 0.9f, 22));
    writeStereo ("music.wav", broadband (length, 5), broadband (length, 6));
    for (const auto* name : { "pink", "music" })
    {
        const auto out = juce::String (name) + "-out.wav";
        const auto run = runTool ({ path (juce::String (name) + ".wav"),
                                    path (out),
                                    "--set",
                                    "threshold=-9",
                                    "--set",
                                    "ceiling=-1",
                                    "--max-true-peak",
                                    "-1",
                                    "--jobs",
                                    "2" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("Limit   -1.0 dBTP: held")) << run.out;
        expectPeaksHeld (out);
    }
}

// A limit below the lowest ceiling (-6 dB): without a target the input is
// turned down until the written file holds it; with a loud target it cannot
// be held, and the tool says why instead of naming a ceiling that never moved.
TEST_F (Delivery, ALimitBelowTheLowestCeilingIsReachedByTrimOrRefusedWithTheReason)
{
    const auto length = (int) (6 * rate);
    writeStereo ("music.wav", broadband (length, 7), broadband (length, 8));

    const auto run = runTool (
        { path ("music.wav"), path ("out.wav"), "--set", "threshold=-6", "--max-true-peak", "-20", "--jobs", "2" });
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;
    const auto out = readWav ("out.wav");
    EXPECT_LE (highest (readWithEbur128 (out).truePeakDb), -20.0);
    EXPECT_LE (referencePeakDb (out), -20.0);
    EXPECT_GT (referencePeakDb (out), -21.0) << "turned down no further than needed";

    const auto loud = runTool (
        { path ("music.wav"), path ("loud.wav"), "--target-lufs", "-14", "--max-true-peak", "-20", "--jobs", "2" });
    EXPECT_EQ (loud.exitCode, render::notReached);
    EXPECT_TRUE (loud.err.contains ("the ceiling goes no lower than -6.0 dB")) << loud.err;
    EXPECT_FALSE (file ("loud.wav").exists());
}

// Under bypass the ceiling cannot act, so a limit is held by turning the
// input down, whether it lies above the ceiling or below it.
TEST_F (Delivery, BypassHoldsALimitByTheTrim)
{
    // Sampled 45 degrees off its crests: the true peak lies 3 dB over every sample.
    const auto length = (int) (3 * rate);
    const auto crest = sine (rate / 4.0, rate, length, 0.99f, M_PI / 4.0);
    writeStereo ("crest.wav", crest, crest);
    for (const auto* limit : { "0", "-1" })
    {
        SCOPED_TRACE (limit);
        const auto run = runTool (
            { path ("crest.wav"), path ("out.wav"), "--set", "bypass=on", "--max-true-peak", limit, "--overwrite" });
        ASSERT_EQ (run.exitCode, 0) << run.err << run.out;
        const auto peak = referencePeakDb (readWav ("out.wav"));
        EXPECT_LE (peak, juce::String (limit).getDoubleValue());
        EXPECT_GT (peak, juce::String (limit).getDoubleValue() - 0.5) << "turned down no further than needed";
    }
}

// A decode's overshoot grows as the limiter works harder, so lowering the
// ceiling by the excess alone may never catch up: the step follows how much
// of the last lowering reached the peaks.
TEST (CodecCeiling, TheStepFollowsHowFarThePeaksFollowedTheCeiling)
{
    using R = render::FinalReading;
    struct Case
    {
        const char* name;
        std::optional<R> earlier;
        R now;
        double expected;
    };
    const Case cases[] = {
        { "first final render", std::nullopt, { -2.0f, -1.6 }, 0.4 },
        { "peaks fell by half the lowering", R{ -2.0f, -1.0 }, { -3.0f, -1.5 }, 0.8 },
        { "peaks fell by the whole lowering", R{ -2.0f, -0.5 }, { -3.0f, -1.5 }, 0.4 },
        { "peaks barely moved: at most four times", R{ -2.0f, -1.55 }, { -3.0f, -1.6 }, 1.6 },
        { "peaks rose: the excess alone", R{ -2.0f, -1.8 }, { -3.0f, -1.6 }, 0.4 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (render::excessToTakeOff (0.4, c.earlier, c.now), c.expected, 1.0e-9) << c.name;
}

TEST_F (Delivery, ALoudTrackReachesTheTargetByATrim)
{
    // Pink noise about 5 dB louder than the target, peaks past full scale.
    const auto length = (int) (6 * rate);
    writeStereo ("loud.wav", pinkNoise (length, 2.5f, 31), pinkNoise (length, 2.5f, 32));
    ASSERT_GT (readWithEbur128 (readWav ("loud.wav")).integrated, -12.0);

    const auto run = runTool ({ path ("loud.wav"), path ("out.wav"), "--target-lufs", "-14", "--jobs", "2" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("reached by an input trim of")) << run.out;
    EXPECT_NEAR (readWithEbur128 (readWav ("out.wav")).integrated, -14.0, 0.1);
    expectPeaksHeld ("out.wav");
}

TEST_F (Delivery, TrimAloneMovesTheLoudnessByTheTrim)
{
    // Peaks at -20 dBFS: neither the limiter nor the ceiling touches it, up or down.
    const auto length = (int) (5 * rate);
    writeStereo ("quiet.wav", pinkNoise (length, 0.1f, 41), pinkNoise (length, 0.1f, 42));
    const auto before = readWithEbur128 (readWav ("quiet.wav")).integrated;
    for (const auto trim : { -6.0, 6.0 })
    {
        SCOPED_TRACE (trim);
        const auto run = runTool ({ path ("quiet.wav"), path ("out.wav"), "--trim", juce::String (trim), "-y" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_NEAR (readWithEbur128 (readWav ("out.wav")).integrated, before + trim, 0.1);
    }
}

TEST_F (Delivery, AnUnreachableTargetSaysWhyAndWritesOnlyWhenAsked)
{
    const auto length = (int) (5 * rate);
    writeStereo ("pink.wav", pinkNoise (length, 0.5f, 51), pinkNoise (length, 0.5f, 52));

    const auto run = runTool (
        { path ("pink.wav"), path ("out.wav"), "--target-lufs", "-2", "--jobs", "2", "--json", path ("report.json") });
    EXPECT_EQ (run.exitCode, render::notReached);
    EXPECT_TRUE (run.err.contains ("threshold's range limited it")) << run.err;
    EXPECT_TRUE (run.err.contains ("clipdrive")) << "says what to change: " << run.err;
    EXPECT_FALSE (file ("out.wav").exists());
    // The JSON still comes, saying that nothing was written and why.
    const auto json = juce::JSON::parse (file ("report.json"));
    EXPECT_FALSE ((bool) json["written"]);
    EXPECT_TRUE (json["reason"].toString().contains ("threshold's range limited it")) << json["reason"].toString();

    const auto closest =
        runTool ({ path ("pink.wav"), path ("out.wav"), "--target-lufs", "-2", "--closest", "--jobs", "2" });
    EXPECT_EQ (closest.exitCode, render::notReached);
    ASSERT_TRUE (file ("out.wav").exists());
    expectPeaksHeld ("out.wav");
}

TEST_F (Delivery, AnInputTooShortToMeasureIsNotGuessed)
{
    writeStereo ("short.wav", pinkNoise ((int) (0.3 * rate), 0.5f, 61), pinkNoise ((int) (0.3 * rate), 0.5f, 62));

    const auto run = runTool ({ path ("short.wav"), path ("out.wav"), "--target-lufs", "-14" });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.err.contains ("no measurable loudness")) << run.err;
    EXPECT_FALSE (file ("out.wav").exists());

    const auto given =
        runTool ({ path ("short.wav"), path ("out.wav"), "--target-lufs", "-14", "--set", "threshold=-3" });
    EXPECT_NE (given.exitCode, 0);
    EXPECT_TRUE (file ("out.wav").exists());
    EXPECT_TRUE (given.out.contains ("threshold -3.0 dB")) << given.out;
}

TEST_F (Delivery, NumbersAreReadWholeOrRefused)
{
    writeStereo ("in.wav", pinkNoise (4410, 0.5f, 71), pinkNoise (4410, 0.5f, 72));
    const std::vector<std::pair<juce::StringArray, juce::String>> cases{
        { { "--set", "threshold=+-1" }, "accepted: -20 to 0 dB" },
        { { "--set", "threshold=-6e0e0" }, "accepted: -20 to 0 dB" },
        { { "--target-lufs", "--14" }, "--target-lufs -1" },
        { { "--target-lufs", "-14.0.0" }, "--target-lufs -1" },
        { { "--trim", "3dB" }, "--trim -1" },
        { { "--max-true-peak", "-1.0.0" }, "--max-true-peak -1" },
    };
    for (const auto& [extra, form] : cases)
    {
        auto args = juce::StringArray{ path ("in.wav"), path ("out.wav") };
        args.addArray (extra);
        const auto run = runTool (args);
        SCOPED_TRACE (extra.joinIntoString (" "));
        EXPECT_EQ (run.exitCode, render::usageError);
        EXPECT_TRUE (run.err.contains (form)) << run.err;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

TEST_F (Delivery, AnAlbumSharesOneSettingAndMeetsItsTarget)
{
    // Three tracks several LU apart.
    const auto length = (int) (5 * rate);
    const std::vector<float> gains{ 0.15f, 0.4f, 0.9f };
    juce::StringArray args{ "album", path ("album") };
    for (size_t i = 0; i < gains.size(); ++i)
    {
        const auto name = "track" + juce::String ((int) i + 1) + ".wav";
        writeStereo (name,
                     scaled (broadband (length, 80 + (std::uint32_t) i), gains[i]),
                     scaled (broadband (length, 90 + (std::uint32_t) i), gains[i]));
        args.add (path (name));
    }
    args.addArray ({ "--target-lufs", "-14", "--jobs", "3", "--json", path ("album.json") });
    const auto run = runTool (args);
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;

    // The album's loudness gated over all three files, as one programme.
    std::vector<ebur128_state*> states;
    for (int i = 1; i <= 3; ++i)
    {
        const auto out = readWav ("album/track" + juce::String (i) + ".wav");
        auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
        juce::AudioBuffer<float> interleaved (1, out.samples.getNumSamples() * 2);
        for (int n = 0; n < out.samples.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
                interleaved.setSample (0, n * 2 + ch, out.samples.getSample (ch, n));
        ebur128_add_frames_float (state, interleaved.getReadPointer (0), (size_t) out.samples.getNumSamples());
        states.push_back (state);
        expectPeaksHeld ("album/track" + juce::String (i) + ".wav");
    }
    double album = 0.0;
    ebur128_loudness_global_multiple (states.data(), states.size(), &album);
    for (auto* s : states)
        ebur128_destroy (&s);
    EXPECT_NEAR (album, -14.0, 0.1);

    // Each track rendered alone with the setting the report names comes out the same.
    const auto json = juce::JSON::parse (file ("album.json"));
    const auto setting = json["setting"];
    ASSERT_TRUE (setting.isObject()) << file ("album.json").loadFileAsString();
    for (int i = 1; i <= 3; ++i)
    {
        const auto name = "track" + juce::String (i);
        const auto alone = runTool ({ path (name + ".wav"),
                                      path (name + "-alone.wav"),
                                      "--trim",
                                      setting["trimDb"].toString(),
                                      "--set",
                                      "threshold=" + setting["thresholdDb"].toString(),
                                      "--set",
                                      "ceiling=" + setting["ceilingDb"].toString() });
        ASSERT_EQ (alone.exitCode, 0) << alone.err;
        const auto a = readWav ("album/" + name + ".wav"), b = readWav (name + "-alone.wav");
        ASSERT_EQ (a.samples.getNumSamples(), b.samples.getNumSamples());
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < a.samples.getNumSamples(); ++n)
                largest = std::max (largest, std::abs (a.samples.getSample (ch, n) - b.samples.getSample (ch, n)));
        EXPECT_LT (largest, 1.0e-6f) << name;
    }
}

// One shared threshold of -12 dB: the quiet track passes the limiter untouched
// and comes out 12 LU louder, the loud one is limited hard and gains less. The
// report says so per track and warns that the balance changed; two quiet
// tracks keep theirs.
TEST_F (Delivery, AnAlbumReportsEachTracksLimitingAndWarnsWhenItsBalanceShifts)
{
    const auto length = (int) (4 * rate);
    const std::vector<std::pair<const char*, float>> tracks{ { "soft", 0.1f }, { "loud", 0.9f }, { "softer", 0.05f } };
    for (size_t i = 0; i < tracks.size(); ++i)
        writeStereo (juce::String (tracks[i].first) + ".wav",
                     scaled (broadband (length, 100 + (std::uint32_t) i), tracks[i].second),
                     scaled (broadband (length, 110 + (std::uint32_t) i), tracks[i].second));

    const auto album = [&] (const juce::String& outDir, const juce::StringArray& names, const juce::String& threshold)
    {
        juce::StringArray args{ "album", path (outDir) };
        for (const auto& n : names)
            args.add (path (n + ".wav"));
        args.addArray ({ "--set", "threshold=" + threshold, "--jobs", "2", "--json", path (outDir + ".json") });
        return runTool (args);
    };

    const auto shifted = album ("shifted", { "soft", "loud" }, "-12");
    ASSERT_EQ (shifted.exitCode, 0) << shifted.err;
    EXPECT_TRUE (shifted.out.contains ("Warning: the album's shared setting changes the loudness differences"))
        << shifted.out;
    const auto json = juce::JSON::parse (file ("shifted.json"));
    EXPECT_FALSE (json["plugin"]["version"].toString().isEmpty());
    EXPECT_TRUE (json["balanceWarning"].toString().isNotEmpty());

    const auto& soft = json["tracks"][0];
    const auto& loud = json["tracks"][1];
    EXPECT_NEAR ((double) soft["loudnessChangeLu"], 12.0, 0.1);
    EXPECT_LT ((double) loud["loudnessChangeLu"], 11.0);
    EXPECT_LT ((double) soft["pluginReadings"]["largestLimiterReductionDb"], 0.1);
    EXPECT_GT ((double) loud["pluginReadings"]["largestLimiterReductionDb"], 3.0);
    EXPECT_GT ((double) loud["pluginReadings"]["averageLimiterReductionDb"], 0.5);
    for (const auto* track : { &soft, &loud })
    {
        EXPECT_EQ ((*track)["outputFormat"].toString(), "32-bit float WAV"); // the input's word length
        EXPECT_DOUBLE_EQ ((double) (*track)["settings"]["thresholdDb"], -12.0);
        const auto written = readWav ("shifted/" + juce::File ((*track)["output"].toString()).getFileName());
        const auto reading = readWithEbur128 (written);
        const auto& measured = (*track)["outputLoudness"];
        EXPECT_NEAR ((double) measured["loudnessRangeLu"], reading.range, 0.01);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR ((double) measured["samplePeakDbfs"][ch], reading.samplePeakDb[(size_t) ch], 0.01);
            // The true peak is the ideal reconstruction's, not libebur128's 4x reading.
            const auto ideal =
                toDb (idealTruePeak (written.samples.getReadPointer (ch), written.samples.getNumSamples()));
            EXPECT_NEAR ((double) measured["truePeakDbtp"][ch], ideal, 0.015);
        }
    }

    const auto kept = album ("kept", { "soft", "softer" }, "-6");
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    EXPECT_FALSE (kept.out.contains ("Warning")) << kept.out;
}
