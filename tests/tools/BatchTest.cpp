#include "ToolHarness.h"

#include "support/Signals.h"

#include <csignal>
#include <unistd.h>
#include <thread>

namespace
{
using namespace orvo::test;

constexpr double rate = 44100.0;

class Batch : public ToolTest
{
protected:
    void writeMono (const juce::String& name, double seconds, float peak, std::uint32_t seed)
    {
        ASSERT_TRUE (file (name).getParentDirectory().createDirectory());
        writeWav (name, { musicLike (rate, (int) (seconds * rate), peak, seed) }, rate);
    }

    ToolRun batch (juce::StringArray args)
    {
        args.insert (0, "batch");
        args.addArray ({ "--plugin", testBundle.getFullPathName() });
        return runTool (args);
    }

    // Files below the test's folder that a render left half-written.
    juce::StringArray temporaries() const
    {
        juce::StringArray found;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*_temp*", juce::File::findFiles))
            found.add (entry.getFile().getFullPathName());
        return found;
    }
};
} // namespace

// Each file is brought to the target on its own (a loud and a quiet one both
// land on it, which one shared setting could not do), a folder's files keep
// their place below OUTDIR, and a damaged file fails alone.
TEST_F (Batch, EveryFileReachesTheTargetOnItsOwnAndAFailureStaysAlone)
{
    writeMono ("in/loud.wav", 3.0, 0.9f, 1);
    writeMono ("in/quiet.wav", 3.0, 0.1f, 2);
    writeMono ("in/sub/third.wav", 3.0, 0.4f, 3);
    writeMono ("in/.hidden/skipped.wav", 1.0, 0.4f, 4);
    ASSERT_TRUE (file ("in/notes.txt").replaceWithText ("not audio"));
    ASSERT_TRUE (file ("in/damaged.wav").replaceWithText ("RIFF, but nothing a reader can use"));

    const auto run = batch ({ path ("out"), path ("in"), "--target-lufs", "-16", "--json", path ("summary.json") });
    EXPECT_EQ (run.exitCode, render::failure) << run.err;

    for (const auto* name : { "out/loud.wav", "out/quiet.wav", "out/sub/third.wav" })
    {
        SCOPED_TRACE (name);
        EXPECT_NEAR (readWithEbur128 (readWav (name)).integrated, -16.0, 0.1);
        EXPECT_TRUE (run.out.contains (juce::String (name).fromFirstOccurrenceOf ("out/", false, false))) << run.out;
    }
    EXPECT_FALSE (file ("out/damaged.wav").exists());
    EXPECT_FALSE (file ("out/.hidden").exists());
    EXPECT_TRUE (run.out.contains ("3 of 4 files done")) << run.out;
    EXPECT_TRUE (run.err.contains ("damaged.wav")) << run.err;
    EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");

    const auto summary = juce::JSON::parse (file ("summary.json"));
    ASSERT_NE (summary["files"].getArray(), nullptr);
    EXPECT_EQ (summary["files"].getArray()->size(), 4);
    EXPECT_EQ ((int) summary["failed"], 1);
    for (const auto& f : *summary["files"].getArray())
    {
        if (f["input"].toString().endsWith ("loud.wav"))
        {
            EXPECT_NEAR ((double) f["outputLufs"], -16.0, 0.1);
        }
    }
}

// The exit status says whether every file succeeded, and which way one did not.
TEST_F (Batch, ExitStatusSaysWhetherEveryFileSucceeded)
{
    writeMono ("good.wav", 1.0, 0.5f, 1);
    writeWav ("silent.wav", { std::vector<float> ((size_t) rate, 0.0f) }, rate);
    struct Case
    {
        const char* name;
        juce::StringArray inputs;
        int exitCode;
    };
    const Case cases[] = {
        { "every file done", { "good.wav" }, render::success },
        { "a target not met", { "good.wav", "silent.wav" }, render::notReached },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file ("out").deleteRecursively();
        juce::StringArray args{ path ("out") };
        for (const auto& in : c.inputs)
            args.add (path (in));
        args.addArray ({ "--target-lufs", "-16" });
        const auto run = batch (args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE (file ("out/good.wav").existsAsFile());
    }
}

// What cannot work is refused before anything is rendered, and leaves no OUTDIR.
TEST_F (Batch, RefusesWhatCannotWorkBeforeRenderingAnything)
{
    writeMono ("a/x.wav", 1.0, 0.5f, 1);
    writeMono ("b/x.wav", 1.0, 0.5f, 2);
    ASSERT_TRUE (file ("empty").createDirectory());
    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    writeMono ("taken/x.wav", 1.0, 0.5f, 3);
    const Case cases[] = {
        { "two inputs, one master",
          { path ("out"), path ("a/x.wav"), path ("b/x.wav") },
          render::failure,
          "both be written" },
        { "a master over its input", { path ("a"), path ("a") }, render::failure, "it is the input" },
        { "a master that exists", { path ("taken"), path ("a") }, render::failure, "give --overwrite" },
        { "no audio in a folder", { path ("out"), path ("empty") }, render::failure, "no WAV, AIFF or FLAC" },
        { "an option for one file",
          { path ("out"), path ("a"), "--png-plot", path ("p.png") },
          render::usageError,
          "not an option of batch" },
        { "no input", { path ("out") }, render::usageError, "at least one IN" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = batch (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE (run.err.contains (c.says)) << run.err;
        EXPECT_FALSE (file ("out").exists());
    }
    EXPECT_EQ (file ("taken").getNumberOfChildFiles (juce::File::findFiles), 1);
}

// SIGTERM to the batch ends its workers too, and every half-written master
// goes; so does SIGKILL, which the batch cannot pass on.
TEST_F (Batch, AnInterruptedBatchLeavesNothingHalfWritten)
{
    for (int i = 0; i < 3; ++i)
        writeMono ("in/long" + juce::String (i) + ".wav", 20.0, 0.5f, (std::uint32_t) i + 1);
    for (const auto signal : { SIGTERM, SIGKILL })
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        const auto pid = startToolProcess (
            { "batch", path ("out"), path ("in"), "--jobs", "2", "--plugin", testBundle.getFullPathName() },
            file ("log.txt"));
        ASSERT_GT (pid, 0);
        for (int wait = 0; wait < 4000 && temporaries().isEmpty(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_FALSE (temporaries().isEmpty()) << "no worker started writing";
        ::kill (pid, signal);

        const auto end = waitForToolProcess (pid);
        EXPECT_EQ (end.signal, signal) << file ("log.txt").loadFileAsString();
        // The workers ended with it (an orphan gets a moment to notice):
        // nothing appears afterwards either.
        for (int wait = 0; wait < 400 && ! temporaries().isEmpty(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        EXPECT_TRUE (temporaries().isEmpty()) << temporaries().joinIntoString (", ");
        EXPECT_TRUE (file ("out").findChildFiles (juce::File::findFiles, true).isEmpty());
        file ("out").deleteRecursively();
    }
}

// Links inside a walked folder that lead back up (to the folder itself or
// one above) are not followed round and round: the walk ends, each file once.
TEST_F (Batch, LinksBackUpTheTreeAreNotWalkedRound)
{
    writeMono ("in/a.wav", 1.0, 0.5f, 1);
    writeMono ("in/sub/b.wav", 1.0, 0.5f, 2);
    ASSERT_EQ (::symlink ("..", path ("in/sub/up").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../sub", path ("in/sub/self").toRawUTF8()), 0);
    const auto pid = startToolProcess ({ "batch", path ("out"), path ("in"), "--plugin", testBundle.getFullPathName() },
                                       file ("log.txt"));
    ASSERT_GT (pid, 0);
    const auto end = waitForToolProcess (pid, 60.0);
    const auto log = file ("log.txt").loadFileAsString();
    ASSERT_FALSE (end.timedOut) << "the walk went round the links";
    EXPECT_EQ (end.exitCode, render::success) << log;
    EXPECT_TRUE (log.contains ("2 of 2 files done")) << log;
}

// Masters written into a folder inside the one walked are not taken for
// inputs the next time round.
TEST_F (Batch, AnOutdirInsideTheWalkedFolderIsLeftOut)
{
    writeMono ("in/song.wav", 1.0, 0.5f, 1);
    for (const auto* overwrite : { "", "--overwrite" })
    {
        SCOPED_TRACE (overwrite);
        juce::StringArray args{ path ("in/mastered"), path ("in") };
        if (*overwrite != 0)
            args.add (overwrite);
        const auto run = batch (args);
        EXPECT_EQ (run.exitCode, render::success) << run.err;
        EXPECT_TRUE (run.out.contains ("1 of 1 files done")) << run.out;
    }
    EXPECT_FALSE (file ("in/mastered/mastered").exists());
}
