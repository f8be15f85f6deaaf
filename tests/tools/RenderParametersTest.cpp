/*
 * Checks how the render tool turns --set ID=VALUE, --state and --save-state into the hosted
 * plug-in's parameter values. Every test renders the stereo 440 Hz tone from SetUp. savedValue
 * reads a parameter back by parsing a saved state blob as JUCE binary XML and returning the value
 * of the PARAM child whose id matches. The tests cover values given in their own units, a loaded
 * state that later --set options override, rejected assignments that exit with a usage error and
 * list what is accepted, and a state file that is not a state.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

namespace
{
using namespace orvo::test;

class RenderParameters : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        const auto tone = sine (440.0, 48000.0, 4800, 0.25f);
        // 4800 frames at 48 kHz, the same tone on both channels.
        writeWav ("in.wav", { tone, tone }, 48000.0);
    }

    // The plug-in's saved value of a parameter, from a state file.
    double savedValue (const juce::String& stateFile, const char* id) const
    {
        juce::MemoryBlock blob;
        EXPECT_TRUE (file (stateFile).loadFileAsData (blob));
        // getXmlFromBinary returns null for a blob not in that format; NaN then makes every
        // numeric expectation below fail.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (xml == nullptr)
            return std::nan ("");
        // The first PARAM with a matching id wins; if none matches, NaN is returned as for a bad
        // blob.
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getDoubleAttribute ("value");
        return std::nan ("");
    }
};
} // namespace

TEST_F (RenderParameters, SetValuesInTheirOwnUnitsReachThePlugIn)
{
    // Each value is given the way that parameter reads: a number with its unit ("ms", " dB",
    // attached or after a space), a choice name, "on", or a plain index.
    const auto run = runTool ({ path ("in.wav"),
                                path ("out.wav"),
                                "--set",
                                "threshold=-6",
                                "--set",
                                "mode=Loud",
                                "--set",
                                "split=on",
                                "--set",
                                "attack=12.3441ms",
                                "--set",
                                "clipmode=1",
                                "--set",
                                "ceiling=-0.5 dB",
                                "--save-state",
                                path ("state.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Read back from the state the hosted instance saved after the render.
    EXPECT_DOUBLE_EQ (savedValue ("state.bin", "threshold"), -6.0);
    // "Loud" is stored as 2.0, its zero-based position in Clean, Punch, Loud.
    EXPECT_DOUBLE_EQ (savedValue ("state.bin", "mode"), 2.0);
    EXPECT_DOUBLE_EQ (savedValue ("state.bin", "split"), 1.0);
    // 12.3441 ms is stored as 12.34, so the 1e-4 tolerance accepts the snapped value and not the
    // raw one.
    EXPECT_NEAR (savedValue ("state.bin", "attack"), 12.34, 1.0e-4); // snapped to its 0.01 ms steps
    EXPECT_DOUBLE_EQ (savedValue ("state.bin", "clipmode"), 1.0);
    EXPECT_NEAR (savedValue ("state.bin", "ceiling"), -0.5, 1.0e-6);
    // bite is never set, so 0.0 is its default.
    EXPECT_DOUBLE_EQ (savedValue ("state.bin", "bite"), 0.0) << "untouched parameters keep their defaults";
    // stdout echoes the value formatted with one decimal and its unit.
    EXPECT_TRUE (run.out.contains ("threshold -6.0 dB"));
}

TEST_F (RenderParameters, SavedStateLoadsAndLaterSetsOverrideIt)
{
    // The first run saves threshold -4.5 and bite 30 into first.bin.
    ASSERT_EQ (runTool ({ path ("in.wav"),
                          path ("a.wav"),
                          "--set",
                          "threshold=-4.5",
                          "--set",
                          "bite=30",
                          "--save-state",
                          path ("first.bin") })
                   .exitCode,
               0);
    // threshold is not set here, so -4.5 can only come from first.bin; bite=10 must win over the
    // state's 30, so the state loads before the --set options apply.
    const auto run = runTool ({ path ("in.wav"),
                                path ("b.wav"),
                                "--state",
                                path ("first.bin"),
                                "--set",
                                "bite=10",
                                "--save-state",
                                path ("second.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_DOUBLE_EQ (savedValue ("second.bin", "threshold"), -4.5);
    EXPECT_DOUBLE_EQ (savedValue ("second.bin", "bite"), 10.0);
}

TEST_F (RenderParameters, BadValuesAreRejectedWithWhatIsAccepted)
{
    struct Case
    {
        const char* assignment;
        // Every fragment must appear, so one message can be required to carry both the fault and
        // the accepted range or choices.
        std::vector<const char*> message;
    };
    // An unknown ID lists the parameters with their ranges, a bad value names its parameter and
    // what it accepts, mode=3 is refused as an index past the three choices, and a bare ID without
    // "=" is a syntax error.
    const Case cases[] = {
        { "loudness=3",
          { "unknown parameter 'loudness'", "threshold", "-20 to 0 dB", "Clean, Punch, Loud", "on or off" } },
        { "threshold=-25", { "threshold: -25 is out of range", "-20 to 0 dB" } },
        { "ceiling=0.5", { "ceiling: 0.5 is out of range", "-6 to 0 dB" } },
        { "attack=0.01", { "attack: 0.01 is out of range", "0.05 to 10000 ms" } },
        { "threshold=loud", { "threshold: 'loud' is not accepted", "-20 to 0 dB" } },
        { "mode=Loudest", { "mode: 'Loudest' is not accepted", "Clean, Punch, Loud" } },
        { "mode=3", { "mode: '3' is not accepted" } },
        { "split=maybe", { "split: 'maybe' is not accepted", "on or off" } },
        { "threshold", { "--set takes ID=VALUE, got 'threshold'" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.assignment);
        const auto run = runTool ({ path ("in.wav"), path ("out.wav"), "--set", c.assignment });
        // usageError, a different exit code from the render failure used elsewhere.
        EXPECT_EQ (run.exitCode, render::usageError);
        for (const auto* part : c.message)
            EXPECT_TRUE (run.err.contains (part)) << "missing '" << part << "' in:\n" << run.err;
        // The assignment is rejected before any output file is created.
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

TEST_F (RenderParameters, StateFileThatIsNotAStateIsRejected)
{
    // Text content that cannot parse as a saved state.
    ASSERT_TRUE (file ("junk.bin").replaceWithText ("not a state"));
    const auto run = runTool ({ path ("in.wav"), path ("out.wav"), "--state", path ("junk.bin") });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.err.contains ("not a saved state")) << run.err;
    EXPECT_FALSE (file ("out.wav").exists());
}
