#include "ToolHarness.h"

#include "support/Signals.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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

    // All of a file, one of /proc's too (they tell no size).
    static juce::MemoryBlock wholeFile (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        if (juce::FileInputStream in (f); in.openedOk())
            in.readIntoMemoryBlock (bytes);
        bytes.append ("", 1);
        return bytes;
    }

    // The worker a batch started for one input, or -1.
    static pid_t workerOf (pid_t batch, const juce::String& input)
    {
        const auto wanted = "ORVO_BATCH_IN=" + input;
        for (const auto& entry :
             juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();
            const auto stat = wholeFile (entry.getFile().getChildFile ("stat")).toString();
            // "pid (name) state ppid ...": the name may hold spaces, the rest does not.
            const auto ppid = stat.fromLastOccurrenceOf (")", false, false)
                                  .trim()
                                  .fromFirstOccurrenceOf (" ", false, false)
                                  .getIntValue();
            if (pid <= 0 || ppid != batch)
                continue;
            const auto environment = wholeFile (entry.getFile().getChildFile ("environ"));
            for (const auto *at = static_cast<const char*> (environment.getData()), *end = at + environment.getSize();
                 at < end;
                 at += std::strlen (at) + 1)
                if (juce::String::fromUTF8 (at) == wanted)
                    return pid;
        }
        return -1;
    }

    // True when a process has a file below folder open (named or not yet).
    static bool writesInto (pid_t pid, const juce::File& folder)
    {
        const auto descriptors = juce::File ("/proc/" + juce::String (pid) + "/fd");
        for (const auto& entry :
             juce::RangedDirectoryIterator (descriptors, false, "*", juce::File::findFilesAndDirectories))
        {
            char target[4096] = {};
            if (::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0
                && juce::String::fromUTF8 (target).startsWith (folder.getFullPathName() + "/"))
                return true;
        }
        return false;
    }

    // Waits (a bounded while) until every one of these files is there.
    bool waitForFiles (const juce::StringArray& names) const
    {
        for (int wait = 0; wait < 6000; ++wait)
        {
            if (std::all_of (names.begin(),
                             names.end(),
                             [this] (const juce::String& n) { return file (n).existsAsFile(); }))
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    // The tool started as a shell starts it from PATH: by its bare name, with
    // the test's folder as the current one and PATH holding the tool's folder.
    pid_t startByName (const juce::StringArray& args, const juce::File& log)
    {
        std::vector<std::string> words{ toolBinary.getFileName().toStdString() };
        for (const auto& a : args)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        const auto searchPath =
            "PATH=" + toolBinary.getParentDirectory().getFullPathName().toStdString() + ":/usr/bin:/bin";
        std::vector<std::string> environment{ searchPath };
        for (auto** e = environ; *e != nullptr; ++e)
            if (std::string (*e).rfind ("PATH=", 0) != 0)
                environment.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addchdir_np (&actions, folder.getFullPathName().toRawUTF8());
        // As from a shell: nothing open but the standard three, so the tool's
        // own descriptors take the lowest numbers, where its workers' pipes go.
        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
        const auto logPath = log.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawnp looks the name up in this process's PATH.
        const std::string ownPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        ::setenv ("PATH", searchPath.substr (5).c_str(), 1);
        pid_t pid = -1;
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        ::setenv ("PATH", ownPath.c_str(), 1);
        posix_spawn_file_actions_destroy (&actions);
        return pid;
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
    // Named, so that the workers' half-written files can be seen from here.
    setenv ("ORVO_RENDER_NAMED_TEMPORARIES", "1", 1);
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
    unsetenv ("ORVO_RENDER_NAMED_TEMPORARIES");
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

// Started by name through PATH, the batch runs its files through itself,
// not through a program of that name in the current folder.
TEST_F (Batch, WorkersAreThisVeryProgramNotOneInTheCurrentFolder)
{
    writeMono ("in/a.wav", 1.0, 0.5f, 1);
    const auto impostor = file (toolBinary.getFileName());
    ASSERT_TRUE (impostor.replaceWithText ("#!/bin/sh\necho ran > \"" + path ("impostor-ran") + "\"\n"));
    ASSERT_EQ (::chmod (impostor.getFullPathName().toRawUTF8(), 0755), 0);

    const auto pid = startByName ({ "batch", "out", "in", "--plugin", testBundle.getFullPathName() }, file ("log.txt"));
    ASSERT_GT (pid, 0);
    const auto end = waitForToolProcess (pid, 120.0);
    const auto log = file ("log.txt").loadFileAsString();
    EXPECT_EQ (end.exitCode, render::success) << log;
    EXPECT_FALSE (file ("impostor-ran").exists()) << log;
    EXPECT_TRUE (log.contains ("1 of 1 files done")) << log;
    EXPECT_EQ (readWav ("out/a.wav").samples.getNumSamples(), (int) rate);
}

// After an interrupt, or a worker killed outright, the batch removes only
// what its workers said they were writing: masters whose names merely look
// like a temporary's (x_temp.wav, x_tempbeef.wav beside x.wav) stay, and
// what the summary calls done is there.
TEST_F (Batch, CleanupRemovesOnlyWhatItsWorkersWrote)
{
    const juce::StringArray finished{ "out/x_temp.wav", "out/x_tempbeef.wav" };
    for (const auto signal : { SIGINT, SIGKILL })
    {
        SCOPED_TRACE (signal == SIGINT ? "SIGINT to the batch" : "SIGKILL to one worker");
        file ("in").deleteRecursively();
        file ("out").deleteRecursively();
        writeMono ("in/x.wav", 20.0, 0.5f, 1);
        writeMono ("in/x_temp.wav", 1.0, 0.5f, 2);
        writeMono ("in/x_tempbeef.wav", 1.0, 0.5f, 3);
        const auto pid = startToolProcess ({ "batch",
                                             path ("out"),
                                             path ("in"),
                                             "--jobs",
                                             "3",
                                             "--json",
                                             path ("summary.json"),
                                             "--plugin",
                                             testBundle.getFullPathName() },
                                           file ("log.txt"),
                                           { SIGINT });
        ASSERT_GT (pid, 0);
        // x.wav's worker is held still once it writes its master, until the others are done.
        pid_t worker = -1;
        for (int wait = 0; wait < 4000 && (worker <= 0 || ! writesInto (worker, file ("out"))); ++wait)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            worker = workerOf (pid, path ("in/x.wav"));
        }
        ASSERT_GT (worker, 0) << file ("log.txt").loadFileAsString();
        ASSERT_EQ (::kill (worker, SIGSTOP), 0);
        ASSERT_TRUE (waitForFiles (finished)) << file ("log.txt").loadFileAsString();
        ::kill (signal == SIGINT ? pid : worker, signal);
        ::kill (worker, SIGCONT);

        const auto end = waitForToolProcess (pid, 120.0);
        const auto log = file ("log.txt").loadFileAsString();
        for (const auto& name : finished)
            EXPECT_EQ (readWav (name).samples.getNumSamples(), (int) rate) << name << "\n" << log;
        // x.wav's half-written master went, whoever removed it.
        juce::StringArray left;
        for (const auto& f : file ("out").findChildFiles (juce::File::findFiles, true))
            left.add (f.getRelativePathFrom (folder));
        left.sort (false);
        EXPECT_EQ (left.joinIntoString (", "), finished.joinIntoString (", ")) << log;
        if (signal == SIGINT)
        {
            EXPECT_EQ (end.signal, SIGINT) << log;
            continue;
        }
        EXPECT_EQ (end.exitCode, render::failure) << log;
        const auto summary = juce::JSON::parse (file ("summary.json"));
        ASSERT_NE (summary["files"].getArray(), nullptr) << log;
        for (const auto& f : *summary["files"].getArray())
        {
            const auto shown = f["input"].toString();
            const auto done = f["result"].toString() == "done";
            EXPECT_EQ (done, ! shown.endsWith ("/x.wav")) << shown << ": " << f["result"].toString();
            EXPECT_EQ (juce::File (f["output"].toString()).existsAsFile(), done) << shown;
        }
        EXPECT_TRUE (log.contains ("ended by signal 9")) << log;
    }
}

// Two files of one name in different sub-folders get previews of their own,
// placed as their masters are; two encodes that would share one name are
// refused before anything runs.
TEST_F (Batch, PreviewsArePlacedAsTheirMastersAre)
{
    writeMono ("bp/s1/a.wav", 1.0, 0.5f, 1);
    writeMono ("bp/s2/a.wav", 1.0, 0.1f, 2);
    const auto run = batch ({ path ("out"), path ("bp"), "--preview", path ("pvb") });
    ASSERT_EQ (run.exitCode, render::success) << run.err;
    for (const auto* extension : { ".m4a", ".mp3", ".ogg", ".opus" })
    {
        SCOPED_TRACE (extension);
        const auto first = file ("pvb/s1/a").withFileExtension (extension);
        const auto second = file ("pvb/s2/a").withFileExtension (extension);
        ASSERT_TRUE (first.existsAsFile() && second.existsAsFile());
        juce::MemoryBlock one, other;
        ASSERT_TRUE (first.loadFileAsData (one) && second.loadFileAsData (other));
        EXPECT_NE (one, other);
    }
    EXPECT_FALSE (file ("pvb/a.m4a").exists());

    writeMono ("same/x.wav", 1.0, 0.5f, 3);
    writeMono ("same/x.aiff", 1.0, 0.5f, 4);
    const auto refused = batch ({ path ("out2"), path ("same"), "--preview", path ("pv2") });
    EXPECT_EQ (refused.exitCode, render::failure);
    EXPECT_TRUE (refused.err.contains ("both be written")) << refused.err;
    EXPECT_FALSE (file ("out2").exists());
    EXPECT_FALSE (file ("pv2").exists());
}

// The workers hand their reports to the batch themselves: nothing goes
// through a folder of temporaries, which another run, or whoever tidies up
// after a batch killed outright, could take away. Two batches at once both
// report, with no usable temporary folder at all, and one killed outright
// leaves nothing there.
TEST_F (Batch, ReportsReachTheBatchWithoutATemporaryFolder)
{
    writeMono ("one/a.wav", 3.0, 0.5f, 1);
    writeMono ("one/b.wav", 3.0, 0.3f, 2);
    writeMono ("two/c.wav", 3.0, 0.2f, 3);
    writeMono ("two/d.wav", 3.0, 0.4f, 4);
    const std::string ownTemporaries = std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "";
    struct Restore
    {
        std::string value;
        ~Restore()
        {
            if (value.empty())
                ::unsetenv ("TMPDIR");
            else
                ::setenv ("TMPDIR", value.c_str(), 1);
        }
    } restore{ ownTemporaries };

    ASSERT_TRUE (file ("not-a-folder").replaceWithText ("a file where temporaries would go"));
    ::setenv ("TMPDIR", path ("not-a-folder").toRawUTF8(), 1);
    std::vector<pid_t> batches;
    for (const auto* name : { "one", "two" })
        batches.push_back (startToolProcess ({ "batch",
                                               path (juce::String ("out-") + name),
                                               path (name),
                                               "--jobs",
                                               "2",
                                               "--json",
                                               path (juce::String (name) + ".json"),
                                               "--target-lufs",
                                               "-16",
                                               "--plugin",
                                               testBundle.getFullPathName() },
                                             file (juce::String (name) + ".log")));
    for (size_t i = 0; i < batches.size(); ++i)
    {
        const juce::String name = i == 0 ? "one" : "two";
        ASSERT_GT (batches[i], 0);
        const auto end = waitForToolProcess (batches[i], 120.0);
        EXPECT_EQ (end.exitCode, render::success) << file (name + ".log").loadFileAsString();
        const auto summary = juce::JSON::parse (file (name + ".json"));
        ASSERT_NE (summary["files"].getArray(), nullptr) << name;
        for (const auto& f : *summary["files"].getArray())
            EXPECT_NEAR ((double) f["outputLufs"], -16.0, 0.1) << f["input"].toString();
    }

    ASSERT_TRUE (file ("temporaries").createDirectory());
    ::setenv ("TMPDIR", path ("temporaries").toRawUTF8(), 1);
    writeMono ("long/e.wav", 30.0, 0.5f, 5);
    const auto pid =
        startToolProcess ({ "batch", path ("out-long"), path ("long"), "--plugin", testBundle.getFullPathName() },
                          file ("long.log"));
    ASSERT_GT (pid, 0);
    for (int wait = 0; wait < 4000 && workerOf (pid, path ("long/e.wav")) <= 0; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ::kill (pid, SIGKILL);
    EXPECT_EQ (waitForToolProcess (pid).signal, SIGKILL);
    EXPECT_EQ (file ("temporaries").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The walk of a folder stays inside it: a link leading out (client/sub/link
// -> ../..) is not followed, and a file reached by several names (a link
// back into the folder, a hard link) is rendered once.
TEST_F (Batch, TheFolderWalkStaysInsideAndTakesEachFileOnce)
{
    writeMono ("client/a.wav", 1.0, 0.5f, 1);
    writeMono ("client/sub/b.wav", 1.0, 0.5f, 2);
    writeMono ("private/secret.wav", 1.0, 0.5f, 3);
    ASSERT_EQ (::symlink ("../..", path ("client/sub/link").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../../private/secret.wav", path ("client/sub/secret.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("..", path ("client/sub/again").toRawUTF8()), 0);
    ASSERT_EQ (::link (path ("client/a.wav").toRawUTF8(), path ("client/sub/hard.wav").toRawUTF8()), 0);

    const auto run = batch ({ path ("out"), path ("client") });
    EXPECT_EQ (run.exitCode, render::success) << run.err;
    EXPECT_TRUE (run.out.contains ("2 of 2 files done")) << run.out;
    juce::StringArray written;
    for (const auto& f : file ("out").findChildFiles (juce::File::findFiles, true))
        written.add (f.getRelativePathFrom (file ("out")));
    written.sort (false);
    EXPECT_EQ (written.joinIntoString (", "), "a.wav, sub/b.wav");
}

// The program is held from the start: a file put in its place while the
// batch runs does not become the later workers.
TEST_F (Batch, AProgramReplacedMidRunDoesNotBecomeAWorker)
{
    writeMono ("in/a.wav", 1.0, 0.5f, 1);
    writeMono ("in/b.wav", 1.0, 0.5f, 2);
    const auto program = file ("bin/orvo-render");
    ASSERT_TRUE (program.getParentDirectory().createDirectory());
    ASSERT_TRUE (toolBinary.copyFileTo (program));
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), 0755), 0);

    const juce::StringArray args{
        program.getFullPathName(),   "batch", path ("out"), path ("in"), "--jobs", "1", "--plugin",
        testBundle.getFullPathName()
    };
    std::vector<std::string> words;
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = path ("log.txt").toStdString();
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Once the first worker runs, the program's name leads to an impostor.
    for (int wait = 0; wait < 4000 && workerOf (pid, path ("in/a.wav")) <= 0; ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto impostor = file ("bin/impostor");
    ASSERT_TRUE (impostor.replaceWithText ("#!/bin/sh\necho ran > \"" + path ("impostor-ran") + "\"\n"));
    ASSERT_EQ (::chmod (impostor.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::rename (impostor.getFullPathName().toRawUTF8(), program.getFullPathName().toRawUTF8()), 0);

    const auto end = waitForToolProcess (pid, 120.0);
    const auto log = file ("log.txt").loadFileAsString();
    EXPECT_EQ (end.exitCode, render::success) << log;
    EXPECT_FALSE (file ("impostor-ran").exists()) << log;
    EXPECT_TRUE (log.contains ("2 of 2 files done")) << log;
}
