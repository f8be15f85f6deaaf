/*
 * Runs the render tool against inputs and options it must refuse, and checks each refusal: a
 * non-zero exit, a message on stderr, nothing on stdout, and the test folder listing left
 * unchanged. SetUp builds the fixtures the cases name: a stereo and a three-channel tone at 48
 * kHz, a mono file at 4000 Hz, a text file with a .wav name and a directory with a .wav name.
 * filesInFolder takes a sorted snapshot of the folder so a case can be compared before and after.
 * Further tests check that a failed render leaves an existing output alone, that AIFF and FLAC
 * inputs render mono to mono, and that an output reaching the input by another path is refused
 * unless --overwrite-input is given.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

namespace
{
using namespace orvo::test;

class RenderBadInput : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // One tone serves both the two-channel and the three-channel file, so those cases differ
        // only in channel count.
        const auto tone = sine (440.0, 48000.0, 4800, 0.25f);
        writeWav ("good.wav", { tone, tone }, 48000.0);
        writeWav ("three.wav", { tone, tone, tone }, 48000.0);
        // A mono file at 4000 Hz, the rate the "refused rate" case expects the tool to name in its
        // refusal.
        writeWav ("slow.wav", { sine (440.0, 4000.0, 400, 0.25f) }, 4000.0);
        // Plain text under an audio extension, so the extension alone cannot make the tool accept
        // it.
        ASSERT_TRUE (file ("text.wav").replaceWithText ("RIFF? no, just words"));
        // A directory named like an audio file; the cases use it both as an input and as an
        // output.
        ASSERT_TRUE (file ("folder.wav").createDirectory());
    }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        // Non-recursive, and directories are listed too, so a stray temporary directory would also
        // change the snapshot.
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        // Sorting makes the comparison independent of the order in which the iterator returns
        // entries.
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (RenderBadInput, EachCaseExitsWithItsMessageAndWritesNothing)
{
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* message;
    };
    // Each case gives the arguments and a fragment of the expected stderr; the check uses
    // contains, so a fragment need only be part of the message.
    const Case cases[] = {
        { "missing input", { path ("nope.wav"), path ("out.wav") }, "no such file" },
        { "input is a folder", { path ("folder.wav"), path ("out.wav") }, "it is a folder" },
        { "not audio", { path ("text.wav"), path ("out.wav") }, "is not a WAV, AIFF or FLAC file" },
        { "three channels", { path ("three.wav"), path ("out.wav") }, "has 3 channels; only mono and stereo" },
        { "refused rate", { path ("slow.wav"), path ("out.wav") }, "does not accept a sample rate of 4000 Hz" },
        { "output folder missing", { path ("good.wav"), path ("gone/out.wav") }, "does not exist" },
        { "output is a folder", { path ("good.wav"), path ("folder.wav") }, "it is a folder" },
        { "output format unknown", { path ("good.wav"), path ("out.mp3") }, "cannot tell the format" },
        { "no plug-in", { path ("good.wav"), path ("out.wav"), "--plugin", path ("none.vst3") }, "no VST3 bundle" },
        { "bad block size", { path ("good.wav"), path ("out.wav"), "--block", "0" }, "--block takes a whole number" },
        { "unknown option", { path ("good.wav"), path ("out.wav"), "--louder" }, "unknown option --louder" },
    };

    // One snapshot is taken before the loop because no case may write anything; a leftover file
    // fails its own case and every later one.
    const auto before = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_TRUE (run.out.isEmpty());
        // A temporary file left by the tool would add an entry here even if the final output was
        // never created.
        EXPECT_EQ (filesInFolder(), before) << "nothing written, not even a temporary file";
    }
}

TEST_F (RenderBadInput, AnExistingOutputSurvivesAFailedRender)
{
    // The three-channel input makes the render fail, so out.wav must still hold "previous", not be
    // emptied or replaced.
    ASSERT_TRUE (file ("out.wav").replaceWithText ("previous"));
    const auto run = runTool ({ path ("three.wav"), path ("out.wav") });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "previous");
}

// AIFF and FLAC read as well as WAV; mono stays mono.
TEST_F (RenderBadInput, AiffAndFlacInputsRender)
{
    const auto tone = sine (330.0, 44100.0, 4410, 0.3f);
    const std::pair<juce::AudioFormat*, const char*> formats[] = {
        { new juce::AiffAudioFormat(), "in.aiff" },
        { new juce::FlacAudioFormat(), "in.flac" },
    };
    for (const auto& [format, name] : formats)
    {
        // The array holds raw pointers from new; wrapping each at the top of the iteration deletes
        // the format when that iteration ends.
        std::unique_ptr<juce::AudioFormat> owner (format);
        SCOPED_TRACE (name);
        {
            // The inner block ends before the tool runs, so the writer is destroyed and the file
            // is finished first.
            juce::AudioBuffer<float> mono (1, (int) tone.size());
            mono.copyFrom (0, 0, tone.data(), (int) tone.size());
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (file (name).createOutputStream().release(), 44100.0, 1, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            writer->writeFromAudioSampleBuffer (mono, 0, mono.getNumSamples());
        }
        // --overwrite is needed because out.wav is still there from the first format's run.
        const auto run = runTool ({ path (name), path ("out.wav"), "--overwrite" });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto out = readWav ("out.wav");
        EXPECT_EQ (out.samples.getNumChannels(), 1);
        EXPECT_EQ (out.samples.getNumSamples(), (int) tone.size());
        // Length and rate must match the 4410-sample, 44100 Hz input.
        EXPECT_EQ (out.sampleRate, 44100.0);
    }
}

// OUT naming the input, by whatever path, is refused and the input kept;
// --overwrite-input replaces it only with a finished render.
TEST_F (RenderBadInput, OutputThatIsTheInputIsRefusedUnlessAsked)
{
    // sub must exist for the "sub/../good.wav" spelling to resolve to good.wav.
    ASSERT_TRUE (file ("sub").createDirectory());
    // link.wav becomes a symbolic link pointing at good.wav.
    ASSERT_TRUE (file ("good.wav").createSymbolicLink (file ("link.wav"), false));
    // hard.wav is a second name for the same file and shares no path text with good.wav, so only
    // the file's identity connects them.
    ASSERT_EQ (::link (path ("good.wav").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
    juce::MemoryBlock original;
    ASSERT_TRUE (file ("good.wav").loadFileAsData (original));

    // Four spellings of the input: the path itself, a path through "..", the symbolic link and the
    // hard link.
    for (const auto& out : { path ("good.wav"), path ("sub/../good.wav"), path ("link.wav"), path ("hard.wav") })
    {
        SCOPED_TRACE (out);
        const auto run = runTool ({ path ("good.wav"), out });
        EXPECT_EQ (run.exitCode, render::failure);
        EXPECT_TRUE (run.err.contains ("is the input file")) << run.err;
        juce::MemoryBlock now;
        ASSERT_TRUE (file ("good.wav").loadFileAsData (now));
        // Byte-for-byte comparison: a refused run must not have touched the input.
        EXPECT_EQ (now, original);
    }

    // threshold=-12 changes the audio, so the rewritten file is bound to differ from the original
    // bytes.
    const auto run = runTool ({ path ("good.wav"), path ("link.wav"), "--overwrite-input", "--set", "threshold=-12" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The link must still be a link afterwards, so the render went through it into good.wav
    // instead of replacing link.wav.
    EXPECT_TRUE (file ("link.wav").isSymbolicLink()) << "written through the link";
    juce::MemoryBlock now;
    ASSERT_TRUE (file ("good.wav").loadFileAsData (now));
    EXPECT_NE (now, original);
    // The render keeps the input's 4800 frames.
    EXPECT_EQ (readWav ("good.wav").samples.getNumSamples(), 4800);
}
