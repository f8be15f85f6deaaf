/*
 * Runs the render tool as a separate process with many saved states, to see that a bad state ends
 * in a refusal, not a crash or a hang. Each test gets a short stereo tone as input. The case list
 * is every .bin file of the corpus, plus a deeply nested state, plain XML without the blob header,
 * and a 2 MB zero-filled block. Each case must end within 60 s without a signal. It exits 0 with
 * an output file if accepted, or 2 with no output and a refusal message naming the state file.
 */
#include "ToolHarness.h"

#include "support/StateChecks.h"

#include <cmath>

namespace
{
using namespace orvo::test;

class StateFile : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // 4800 samples, a tenth of a second at 48 kHz, of a sine at half scale, 0.05 radians a
        // sample.
        std::vector<float> tone (4800);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * (float) std::sin (0.05 * (double) i);
        writeWav ("in.wav", { tone, tone }, 48000.0);
    }
};
} // namespace

// Every state of the fuzz corpus, and the ones that took the tool down, given
// to the tool as a process: each is accepted or refused with a message, and
// none crashes it or keeps it busy.
TEST_F (StateFile, EveryHostileStateIsRefusedBeforeAnyParserSeesIt)
{
    struct Case
    {
        juce::String name;
        juce::MemoryBlock bytes;
        bool accepted;
    };
    std::vector<Case> cases;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (ORVO_STATE_CORPUS), false, "*.bin"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (entry.getFile().loadFileAsData (bytes));
        // A corpus file counts as accepted only when its name starts with "accepted-"; all others
        // must be refused.
        cases.push_back (
            { entry.getFile().getFileName(), bytes, entry.getFile().getFileName().startsWith ("accepted-") });
    }
    // Fails if the corpus directory is missing or nearly empty, rather than passing with nothing
    // tested.
    ASSERT_GE (cases.size(), 10u);

    // 200,000 levels of nesting inside an otherwise well-formed state.
    const auto deep = juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);
    cases.push_back ({ "200,000 deep", stateBlob ("<STATE>" + deep + "</STATE>"), false });
    const juce::String plain ("<STATE><PARAM id=\"threshold\" value=\"-3\"/></STATE>");
    cases.push_back ({ "XML without the blob's header", { plain.toRawUTF8(), plain.getNumBytesAsUTF8() }, false });
    // 2 << 20 is 2,097,152 zeroed bytes. Only the first four are overwritten with the tag, so the
    // size alone must refuse it.
    juce::MemoryBlock large (2 << 20, true);
    large.copyFrom ("VC2!", 0, 4);
    cases.push_back ({ "2 MB", large, false });

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        // Each case gets its own state and output names, so one case's output can never count for
        // another.
        const auto state = file ("state" + juce::String (i) + ".bin");
        const auto out = file ("out" + juce::String (i) + ".wav");
        ASSERT_TRUE (state.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto end = waitForToolProcess (startToolProcess ({ "--state",
                                                                 state.getFullPathName(),
                                                                 path ("in.wav"),
                                                                 out.getFullPathName(),
                                                                 "--plugin",
                                                                 testBundle.getFullPathName() },
                                                               file ("log.txt")),
                                             60.0);
        const auto log = file ("log.txt").loadFileAsString();
        ASSERT_FALSE (end.timedOut) << log;
        EXPECT_EQ (end.signal, 0) << log;
        // A refusal must exit with 2; any other failure code counts against the case.
        EXPECT_EQ (end.exitCode, c.accepted ? 0 : 2) << log;
        EXPECT_EQ (out.existsAsFile(), c.accepted);
        if (! c.accepted)
        {
            EXPECT_TRUE (log.contains (state.getFullPathName() + ": not a saved state of this plug-in")) << log;
        }
    }
}
