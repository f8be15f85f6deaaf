/*
 * Checks that the render tool refuses outputs that would replace an input, another output, an
 * existing file, a pipe, a folder or a link loop before it touches the disk, and that overwrites
 * the user asks for are carried out. SetUp builds one folder holding tones, subfolders, a text
 * file, links to a file and to a folder, a hard link, a named pipe and two links that point at
 * each other. snapshot and everything() record that folder so a test can compare it before and
 * after each run. Each test drives the tool through runTool or startToolProcess and checks the
 * exit code, the message and what is left on disk.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include "tools/render/io/AudioFileSource.h"

#include <chrono>
#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace orvo::test;

// Every entry below a folder as lstat sees it, with the bytes of each regular
// file: equal snapshots mean nothing was written, replaced or created.
void snapshot (const juce::File& folder, const juce::String& prefix, std::map<juce::String, juce::String>& entries)
{
    // The walk is not recursive; only real folders are descended into below, so linkdir is
    // recorded as a link and walked once, through real.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto f = entry.getFile();
        const auto name = prefix + f.getFileName();
        // lstat describes the link itself, so loopA.wav and loopB.wav, whose targets never
        // resolve, still give an entry instead of an error.
        struct stat info = {};
        ASSERT_EQ (::lstat (f.getFullPathName().toRawUTF8(), &info), 0);
        // Links and pipes are sorted out before any read: loading pipe.wav as text would block
        // until some process wrote to it.
        if (S_ISLNK (info.st_mode))
            entries[name] = "link to " + f.getNativeLinkedTarget();
        else if (S_ISFIFO (info.st_mode))
            entries[name] = "pipe";
        else if (S_ISDIR (info.st_mode))
        {
            // A folder is recorded under its own name as well, so an empty folder the tool
            // creates, such as an OUTDIR, changes the snapshot.
            entries[name] = "folder";
            snapshot (f, name + "/", entries);
        }
        else
            entries[name] = f.loadFileAsString();
    }
}

class FileGuard : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // 4800 frames of good.wav against 2400 of other.wav let a later check tell from the sample
        // count alone which tone a file holds.
        const auto tone = sine (440.0, 48000.0, 4800, 0.25f);
        const auto other = sine (660.0, 48000.0, 2400, 0.25f);
        writeWav ("good.wav", { tone, tone }, 48000.0);
        writeWav ("other.wav", { other, other }, 48000.0);
        for (const auto* folderName : { "sub", "real", "a", "b", "existing" })
            ASSERT_TRUE (file (folderName).createDirectory());
        writeWav ("real/song.wav", { tone }, 48000.0);
        writeWav ("a/x.wav", { tone }, 48000.0);
        writeWav ("b/x.wav", { other }, 48000.0);
        // existing/good.wav has the same name an album render of good.wav into existing would
        // write.
        writeWav ("existing/good.wav", { other }, 48000.0);
        ASSERT_TRUE (file ("text.wav").replaceWithText ("not audio"));
        // Creates link.wav pointing at good.wav; the second argument means an existing link.wav is
        // not replaced.
        ASSERT_TRUE (file ("good.wav").createSymbolicLink (file ("link.wav"), false));
        ASSERT_TRUE (file ("real").createSymbolicLink (file ("linkdir"), false));
        // hard.wav is a second name for good.wav's data, so refusing it as --save-state needs a
        // check of file identity, not of path text.
        ASSERT_EQ (::link (path ("good.wav").toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
        ASSERT_EQ (::mkfifo (path ("pipe.wav").toRawUTF8(), 0644), 0);
        // Relative targets that point at each other, so neither link ever reaches a file.
        ASSERT_EQ (::symlink ("loopB.wav", path ("loopA.wav").toRawUTF8()), 0);
        ASSERT_EQ (::symlink ("loopA.wav", path ("loopB.wav").toRawUTF8()), 0);
    }

    std::map<juce::String, juce::String> everything() const
    {
        std::map<juce::String, juce::String> entries;
        snapshot (folder, {}, entries);
        return entries;
    }
};
} // namespace

// Each output that would replace an input, another output, a file the user
// has or something that is not a file is refused before anything is read or
// written, named as it was typed.
TEST_F (FileGuard, EveryOutputIsCheckedAgainstEveryFileBeforeAnythingIsWritten)
{
    // message is a substring the tool's error output must contain, not the whole output.
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::String message;
    };
    const auto good = path ("good.wav"), out = path ("out.wav");
    // Paths go in absolute apart from adir.wav/ and the album names, so each message shows the
    // path exactly as it was typed.
    const Case cases[] = {
        { { good, path ("other.wav") }, render::failure, path ("other.wav") + " exists; give --overwrite (or -y)" },
        { { path ("other.wav"), good }, render::failure, good + " exists; give --overwrite (or -y)" },
        { { good, out, "--json", good }, render::failure, "cannot write --json " + good + ": it is the input " + good },
        { { good, out, "--preview", out },
          render::failure,
          "cannot use --preview " + out + " as a folder: it is the output " + out },
        { { good, out, "--json", out },
          render::failure,
          "cannot write --json " + out + ": it is the same file as OUT " + out },
        { { good, out, "--png-plot", good }, render::failure, "cannot write --png-plot " + good + ": it is the input" },
        { { good, out, "--save-state", path ("hard.wav") },
          render::failure,
          "cannot write --save-state " + path ("hard.wav") + ": it is the input " + good },
        { { good, out, "--png-editor", path ("link.wav") },
          render::failure,
          "cannot write --png-editor " + path ("link.wav") + ": it is the input" },
        { { good, path ("link.wav") },
          render::failure,
          path ("link.wav") + " is the input file " + good + "; give --overwrite-input" },
        { { good, out, "--json", path ("real/r.json"), "--png-plot", path ("linkdir/r.json") },
          render::failure,
          "cannot write --png-plot " + path ("linkdir/r.json") + ": it is the same file as --json "
              + path ("real/r.json") },
        { { good, path ("pipe.wav") }, render::failure, "cannot write " + path ("pipe.wav") + ": it is a named pipe" },
        { { good, path ("pipe.wav"), "-y" }, render::failure, "it is a named pipe" },
        { { good, "adir.wav/" }, render::usageError, "OUT adir.wav/ names a folder" },
        { { good, path ("loopA.wav"), "-y" },
          render::failure,
          "cannot write " + path ("loopA.wav") + ": its symbolic links lead round in a circle" },
        { { good, out, "--json", path ("loopB.wav"), "-y" }, render::failure, "lead round in a circle" },
        { { good, out, "--json", path ("sub") + "/" }, render::usageError, "names a folder" },
        { { "album", path ("linkdir"), path ("real/song.wav") },
          render::failure,
          path ("linkdir/song.wav") + " is the input file " + path ("real/song.wav") },
        { { "album", path ("new1"), path ("a/x.wav"), path ("b/x.wav") },
          render::failure,
          "two outputs would both be written to " + path ("new1/x.wav") },
        { { "album", path ("new2"), good, "--json", good }, render::failure, "cannot write --json " + good },
        { { "album", path ("new3"), path ("text.wav") }, render::failure, "is not a WAV, AIFF or FLAC file" },
        { { "album", path ("existing"), good },
          render::failure,
          path ("existing/good.wav") + " exists; give --overwrite (or -y)" },
        { { "album", good, path ("other.wav") },
          render::failure,
          "cannot write into " + good + ": it is a file, not a folder" },
        { { "--make-demo", path ("x.mp3") }, render::usageError, "name it .wav, .flac or .aiff" },
        { { "--make-demo", path ("other.wav") }, render::failure, path ("other.wav") + " exists; give --overwrite" },
    };

    // One snapshot serves every case, so a case that leaves anything behind also fails every case
    // after it.
    const auto before = everything();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runTool (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        // A refusal prints only to the error stream.
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
        EXPECT_EQ (everything(), before) << "nothing written, replaced or created, no OUTDIR either";
    }
}

// Opening a named pipe waits for a writer: refused without opening it.
TEST_F (FileGuard, APipeAsInputIsRefusedWithoutWaiting)
{
    // A pipe given as the output name or as a --state file.
    const juce::StringArray cases[] = {
        { path ("pipe.wav"), path ("out.wav") },
        { path ("good.wav"), path ("out.wav"), "--state", path ("pipe.wav") },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto log = file ("log.txt");
        // Started as a separate process instead of through runTool, so that a tool blocked opening
        // the pipe can be seen and killed rather than hanging the suite.
        const auto pid = startToolProcess (args, log);
        ASSERT_GT (pid, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        // Polls every 20 ms with WNOHANG; waitpid returns 0 while the child is still running.
        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                // The child is killed and reaped first, so no blocked process outlives the failed
                // test.
                FAIL() << "still waiting on the pipe after 30 s";
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), render::failure);
        EXPECT_TRUE (log.loadFileAsString().contains ("it is a named pipe")) << log.loadFileAsString();
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// What the user asks for is done: -y replaces a file they have (through a
// link, to the file it names), and --make-demo writes the format its name says.
TEST_F (FileGuard, AskedOverwritesAreDoneOnlyOnceComplete)
{
    // to-other.wav links to other.wav; the render must write through the link, not replace it.
    ASSERT_TRUE (file ("other.wav").createSymbolicLink (file ("to-other.wav"), false));
    const auto replaced = runTool ({ path ("good.wav"), path ("to-other.wav"), "-y", "--set", "threshold=-6" });
    ASSERT_EQ (replaced.exitCode, render::success) << replaced.err;
    EXPECT_TRUE (file ("to-other.wav").isSymbolicLink());
    // 4800 frames is good.wav's length, where other.wav had 2400, so the render's output is now
    // the file the link names.
    EXPECT_EQ (readWav ("other.wav").samples.getNumSamples(), 4800) << "the render replaced the file the link names";

    // --overwrite lets the album replace existing/good.wav.
    const auto album = runTool ({ "album", path ("existing"), path ("good.wav"), "--overwrite" });
    ASSERT_EQ (album.exitCode, render::success) << album.err;
    EXPECT_EQ (readWav ("existing/good.wav").samples.getNumSamples(), 4800);

    const auto demo = runTool ({ "--make-demo", path ("demo.flac"), "--seconds", "1" });
    ASSERT_EQ (demo.exitCode, render::success) << demo.err;
    juce::String error;
    // Opened by content, so the FLAC check below holds only if the extension chose the format.
    const auto source = render::AudioFileSource::open (file ("demo.flac"), error);
    ASSERT_NE (source, nullptr) << error;
    EXPECT_EQ (source->getFileFormat(), render::FileFormat::flac);
    // One second requested gives 48000 frames, as asserted here.
    EXPECT_EQ (source->getLengthInSamples(), 48000);

    // A second run with -y replaces the demo that now exists.
    const auto again = runTool ({ "--make-demo", path ("demo.flac"), "--seconds", "1", "-y" });
    EXPECT_EQ (again.exitCode, render::success) << again.err;
}

// OUTDIR is made for the render, and goes again when nothing was written into it.
TEST_F (FileGuard, AnAlbumThatWritesNothingLeavesNoFolder)
{
    // One second, at 48 kHz.
    const auto tone = sine (440.0, 48000.0, 48000, 0.25f);
    writeWav ("second.wav", { tone, tone }, 48000.0);
    // A target of -1 LUFS is not reached, so the album writes no master; new/deeper is created for
    // it, with new as its parent.
    const auto run =
        runTool ({ "album", path ("new/deeper"), path ("second.wav"), "--target-lufs", "-1", "--jobs", "1" });
    EXPECT_EQ (run.exitCode, render::notReached) << run.err;
    EXPECT_TRUE (run.out.contains ("Nothing written")) << run.out;
    // new is gone as well as new/deeper, so every folder the render made is removed once nothing
    // was written into it.
    EXPECT_FALSE (file ("new").exists());
}

// A ".." after a link steps out of the folder the link leads to, as the shell
// means it: with lnk -> w/sub, lnk/../in.wav is w/in.wav, and so is the master.
TEST_F (FileGuard, AParentStepAfterALinkIsTakenAsTheSystemTakesIt)
{
    ASSERT_TRUE (file ("w/sub").createDirectory());
    ASSERT_TRUE (file ("good.wav").copyFileTo (file ("w/in.wav")));
    // The target is relative, so lnk resolves to w/sub inside the test folder.
    ASSERT_EQ (::symlink ("w/sub", path ("lnk").toRawUTF8()), 0);
    const auto here = juce::File::getCurrentWorkingDirectory();
    // The paths below are relative, so the working folder must be the test folder while the tool
    // runs; it is put back before any check.
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto run = runTool ({ "lnk/../in.wav", "lnk/../master.wav" });
    const auto album = runTool ({ "album", "lnk/../albumdir", "lnk/../in.wav" });
    here.setAsCurrentWorkingDirectory();

    EXPECT_EQ (run.exitCode, render::success) << run.err;
    EXPECT_TRUE (file ("w/master.wav").existsAsFile());
    // Collapsing lnk/.. as text would have put the master here, in the test folder, rather than in
    // w.
    EXPECT_FALSE (file ("master.wav").exists());
    EXPECT_EQ (album.exitCode, render::success) << album.err;
    EXPECT_TRUE (file ("w/albumdir/in.wav").existsAsFile());
    EXPECT_FALSE (file ("albumdir").exists());
}
