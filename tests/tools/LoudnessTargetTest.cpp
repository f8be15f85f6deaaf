#include "ToolHarness.h"

#include "support/PinkNoise.h"
#include "tools/render/delivery/TargetSearch.h"
#include "tools/render/hosting/HostedPlugin.h"
#include "tools/render/io/Demo.h"

namespace
{
using namespace orvo::test;

constexpr double target = -14.0;
constexpr double ceilingDb = -1.0;
// How far libebur128's true peak of the written file may sit above the
// ceiling: the engine holds the ceiling on its own 8x estimate, which reads
// inter-sample peaks differently. The worst seen over a table of settings
// (threshold to -20 dB, every mode, clip drive, split bass, shortest
// look-ahead) was 0.13 dB.
constexpr double truePeakMarginDb = 0.2;

bool engineHasLatency()
{
    juce::String error;
    auto hosted = render::HostedPlugin::load (testBundle, error);
    return hosted != nullptr && hosted->prepare (48000.0, 512) > 0;
}
} // namespace

// The search on its own, against loudness curves worked out by hand.
TEST (TargetSearch, FindsTheThresholdOnAMonotoneCurve)
{
    // 0.8 LU louder per dB of threshold: -14 LUFS at -7.5 dB.
    const auto linear = [] (float t) { return -20.0 - 0.8 * t; };
    const auto found = render::searchThreshold (target, linear);
    EXPECT_TRUE (found.reachable);
    EXPECT_NEAR (found.lufs, target, render::targetToleranceLu);
    EXPECT_NEAR (found.thresholdDb, -7.5f, 0.15f);
    EXPECT_LE (found.renders, 8);

    // Flat until -5 dB, then steep: bisection must still land.
    const auto knee = [] (float t) { return t > -5.0f ? -18.0 : -18.0 + 1.2 * (-5.0 - t); };
    const auto kneeFound = render::searchThreshold (target, knee);
    EXPECT_TRUE (kneeFound.reachable);
    EXPECT_NEAR (kneeFound.lufs, target, render::targetToleranceLu);
}

// Heavy limiting can make the output quieter again near -20 dB: the target
// is still found on the rising part.
TEST (TargetSearch, FindsTheTargetWhenTheCurveTurnsBackDown)
{
    const auto hump = [] (float t) { return t > -12.0f ? -17.5 - 0.57 * t : -10.66 + 0.07 * (t + 12.0f); };
    const auto found = render::searchThreshold (-11.0, hump);
    EXPECT_TRUE (found.reachable);
    EXPECT_NEAR (found.lufs, -11.0, render::targetToleranceLu);
    EXPECT_GT (found.thresholdDb, -12.0f);

    const auto tooLoud = render::searchThreshold (-10.0, hump);
    EXPECT_FALSE (tooLoud.reachable);
    EXPECT_NEAR (tooLoud.loudestLufs, -10.66, 0.01);
    EXPECT_FLOAT_EQ (tooLoud.loudestThresholdDb, -12.0f);
    EXPECT_FLOAT_EQ (tooLoud.thresholdDb, -12.0f) << "renders with the loudest threshold it found";
}

TEST (TargetSearch, SaysWhenTheTargetIsOutOfReach)
{
    const auto tooQuiet = render::searchThreshold (-30.0, [] (float t) { return -20.0 - 0.5 * t; });
    EXPECT_FALSE (tooQuiet.reachable);
    EXPECT_EQ (tooQuiet.thresholdDb, 0.0f);
    EXPECT_DOUBLE_EQ (tooQuiet.quietestLufs, -20.0);

    const auto tooLoud = render::searchThreshold (-5.0, [] (float t) { return -20.0 - 0.5 * t; });
    EXPECT_FALSE (tooLoud.reachable);
    EXPECT_EQ (tooLoud.thresholdDb, -20.0f);
    EXPECT_DOUBLE_EQ (tooLoud.loudestLufs, -10.0);

    const auto failed = render::searchThreshold (target, [] (float) { return std::nan (""); });
    EXPECT_FALSE (failed.reachable);
}

class LoudnessTarget : public ToolTest
{
protected:
    void checkTarget (const juce::String& name)
    {
        const auto run = runTool ({ path (name),
                                    path ("out.wav"),
                                    "--target-lufs",
                                    juce::String (target),
                                    "--set",
                                    "ceiling=" + juce::String (ceilingDb),
                                    "--overwrite" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("reached with threshold")) << run.out;

        const auto reading = readWithEbur128 (readWav ("out.wav"));
        EXPECT_NEAR (reading.integrated, target, 0.1);
        for (auto truePeak : reading.truePeakDb)
            EXPECT_LE (truePeak, ceilingDb + truePeakMarginDb);
    }
};

TEST_F (LoudnessTarget, DemoAndPinkNoiseReachMinus14Lufs)
{
    if (! engineHasLatency())
        GTEST_SKIP() << "the plug-in reports no latency: it is still the pass-through engine";

    const auto demo = render::makeDemo (48000.0, 8.0);
    std::vector<float> left (demo.samples.getReadPointer (0),
                             demo.samples.getReadPointer (0) + demo.samples.getNumSamples());
    std::vector<float> right (demo.samples.getReadPointer (1),
                              demo.samples.getReadPointer (1) + demo.samples.getNumSamples());
    writeWav ("demo.wav", { left, right }, 48000.0);
    {
        SCOPED_TRACE ("demo");
        checkTarget ("demo.wav");
    }

    writeWav ("pink.wav", { pinkNoise (6 * 44100, 0.5f, 11), pinkNoise (6 * 44100, 0.5f, 12) }, 44100.0);
    {
        SCOPED_TRACE ("pink noise");
        checkTarget ("pink.wav");
    }
}
