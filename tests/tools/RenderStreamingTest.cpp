/*
 * Checks that the render tool streams audio: the peak resident memory for a 30 s input, or for a
 * 240 s demo, stays close to that for a 2 s one. It also checks that a render stopped by SIGTERM
 * or SIGINT leaves neither the output nor a temporary file. writeLongInput builds its inputs
 * through AudioFileSink one second at a time, so the test process stays small as well. render runs
 * the tool in a separate process with the test plug-in bundle and returns how it ended, including
 * its peak memory. temporaries lists files matching *_temp* in the test folder.
 */
#include "ToolHarness.h"

#include "support/Sanitizers.h"
#include "support/Signals.h"

#include <csignal>
#include <thread>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;

// Writes seconds of stereo noise block by block, so that the test itself never
// holds the file in memory.
void writeLongInput (const juce::File& file, double seconds)
{
    render::OutputFormat format;
    format.word = render::WordLength::float32;
    juce::String error;
    auto sink = render::AudioFileSink::create (file, format, 2, rate, error);
    ASSERT_NE (sink, nullptr) << error;
    // One-second blocks; the block count truncates, so 2.0 s gives 2 blocks and 30.0 s gives 30,
    // and a fractional second would be dropped.
    constexpr int blockLength = 48000;
    juce::AudioBuffer<float> block (2, blockLength);
    for (int b = 0; b < (int) (seconds * rate) / blockLength; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            // The seed 2b+ch+1 gives 1 and 2 for block 0 and 3 and 4 for block 1, so no two blocks
            // or channels repeat.
            const auto part = noise (blockLength, 0.3f, (std::uint32_t) (2 * b + ch + 1));
            block.copyFrom (ch, 0, part.data(), blockLength);
        }
        ASSERT_TRUE (sink->write (block, error)) << error;
    }
    ASSERT_TRUE (sink->commit (error)) << error;
}

class RenderStreaming : public ToolTest
{
protected:
    ProcessEnd render (const juce::String& in, const juce::String& out)
    {
        // Each output gets its own log, so the two runs do not overwrite each other's.
        const auto pid =
            startToolProcess ({ path (in), path (out), "--plugin", testBundle.getFullPathName() }, file (out + ".log"));
        // EXPECT rather than ASSERT because this helper returns a value.
        EXPECT_GT (pid, 0);
        return waitForToolProcess (pid);
    }

    juce::StringArray temporaries() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*_temp*"))
            names.add (entry.getFile().getFileName());
        return names;
    }
};
} // namespace

// Holding the input and the output as floats would add twice a 30 s stereo
// file's size to the peak; streaming keeps the peak where a
// 2 s file leaves it.
TEST_F (RenderStreaming, PeakMemoryDoesNotGrowWithTheLength)
{
    writeLongInput (file ("short.wav"), 2.0);
    writeLongInput (file ("long.wav"), 30.0);

    const auto shortRun = render ("short.wav", "short-out.wav");
    const auto longRun = render ("long.wav", "long-out.wav");
    ASSERT_EQ (shortRun.exitCode, 0) << file ("short-out.wav.log").loadFileAsString();
    ASSERT_EQ (longRun.exitCode, 0) << file ("long-out.wav.log").loadFileAsString();

    // 30 s of float32 stereo is 30·48000·8 bytes, about 11250 kB, so the allowed growth is about
    // 1400 kB times sanitizerSlack.
    const auto fileKb = file ("long.wav").getSize() / 1024;
    EXPECT_LT (longRun.peakResidentKb - shortRun.peakResidentKb, fileKb / 8 * orvo::test::sanitizerSlack)
        << "peak " << shortRun.peakResidentKb << " kB for 2 s, " << longRun.peakResidentKb << " kB for a file of "
        << fileKb << " kB";

    juce::String error;
    const auto output = render::AudioFileSource::open (file ("long-out.wav"), error);
    ASSERT_NE (output, nullptr) << error;
    // 30 s at 48 kHz is 1440000 frames, and the float32 word length is kept.
    EXPECT_EQ (output->getLengthInSamples(), (juce::int64) (30.0 * rate));
    EXPECT_EQ (output->getWordLength(), render::WordLength::float32);
}

// A render stopped by SIGTERM or Ctrl-C leaves neither OUT nor its temporary file.
TEST_F (RenderStreaming, AnInterruptedRenderLeavesNoTemporaryFile)
{
    // 60 s makes the render long enough to still be running when the signal arrives.
    writeLongInput (file ("long.wav"), 60.0);
    for (const auto signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        const auto pid =
            startToolProcess ({ path ("long.wav"), path ("out.wav"), "--plugin", testBundle.getFullPathName() },
                              file ("log.txt"),
                              { signalNumber });
        ASSERT_GT (pid, 0);
        // The signal is sent only once the tool is writing in the folder, so it arrives while a
        // temporary file can exist.
        ASSERT_TRUE (waitUntilWriting (pid, folder)) << "the render never started writing";
        ::kill (pid, signalNumber);

        const auto end = waitForToolProcess (pid);
        // The process must have ended by that signal rather than exiting on its own.
        EXPECT_EQ (end.signal, signalNumber) << "the render finished before the signal";
        EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// The demo is written as it is made: a long one peaks where a short one does.
TEST_F (RenderStreaming, ALongDemoIsWrittenInBoundedMemory)
{
    const auto demo = [this] (const juce::String& name, const juce::String& seconds)
    {
        // A 300 s wait leaves room for the 240 s demo.
        return waitForToolProcess (
            startToolProcess ({ "--make-demo", path (name), "--seconds", seconds }, file (name + ".log")),
            300.0);
    };
    const auto shortRun = demo ("short.wav", "2");
    const auto longRun = demo ("long.wav", "240");
    ASSERT_EQ (shortRun.exitCode, 0) << file ("short.wav.log").loadFileAsString();
    ASSERT_EQ (longRun.exitCode, 0) << file ("long.wav.log").loadFileAsString();

    // Held whole, 240 s of stereo float samples is 92 MB.
    const auto heldKb = (long) (240.0 * rate * 2 * sizeof (float) / 1024.0);
    EXPECT_LT (longRun.peakResidentKb - shortRun.peakResidentKb, heldKb / 8 * orvo::test::sanitizerSlack)
        << "peak " << shortRun.peakResidentKb << " kB for 2 s, " << longRun.peakResidentKb << " kB for 240 s";
    juce::String error;
    const auto output = render::AudioFileSource::open (file ("long.wav"), error);
    ASSERT_NE (output, nullptr) << error;
    // 240 s at 48 kHz is 11520000 frames.
    EXPECT_EQ (output->getLengthInSamples(), (juce::int64) (240.0 * rate));
}
