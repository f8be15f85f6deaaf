/*
 * Runs the render tool for tests in two ways: in this process through render::runCommandLine, with
 * its output caught in strings, or as a separate spawned process whose stdout and stderr both go
 * to a log file. A spawned process is later reaped with wait4, so its exit code or signal and its
 * peak resident memory come back in a ProcessEnd. The timed wait only peeks with waitid and
 * WNOWAIT, leaving the reaping to wait4. filesBeingWritten counts temporaries in a folder through
 * /proc/<pid>/fd, and waitUntilWriting polls it. ToolTest gives each test its own temporary folder
 * with WAV helpers, and readWithEbur128 gives libebur128's numbers to compare against.
 */
#include "ToolHarness.h"

#include <ebur128.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace orvo::test
{
ToolRun runTool (juce::StringArray args)
{
    ToolRun run;
    render::Console console;
    // The lambdas hold run by reference, which is sound because console does not outlive this
    // call.
    console.out = [&] (const juce::String& text) { run.out << text; };
    console.err = [&] (const juce::String& text) { run.err << text; };
    console.program = toolBinary; // batch's workers
    run.exitCode = render::runCommandLine (args, testBundle, console);
    return run;
}

pid_t startToolProcess (const juce::StringArray& args, const juce::File& log, std::initializer_list<int> atDefault)
{
    // posix_spawn, unlike posix_spawnp, does no PATH search, so argv[0] must be the binary's full
    // path.
    std::vector<std::string> words{ toolBinary.getFullPathName().toStdString() };
    for (const auto& arg : args)
        words.push_back (arg.toStdString());
    // These pointers point into the strings held by words, so words must stay alive until the
    // spawn call returns.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = log.getFullPathName().toStdString();
    // The log becomes the child's stdout and is truncated on each start; the dup2 that follows
    // sends stderr to the same file, so both streams end up in one log.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // Only the signals in atDefault are reset to their default action in the child; any others
    // keep what they inherit.
    sigset_t defaults;
    sigemptyset (&defaults);
    for (const auto signalNumber : atDefault)
        sigaddset (&defaults, signalNumber);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    // Without POSIX_SPAWN_SETSIGDEF, the default-signal set above would be ignored.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The pid is forced to -1 on failure because posix_spawn leaves it unspecified in that case,
    // and callers check for -1.
    if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

ProcessEnd waitForToolProcess (pid_t pid)
{
    ProcessEnd end;
    int status = 0;
    rusage usage{};
    // Blocks until the child ends, then reaps it. On error, the default ProcessEnd comes back:
    // exitCode -1, signal 0, no memory figure.
    if (wait4 (pid, &status, 0, &usage) != pid)
        return end;
    // On Linux, ru_maxrss is already in kilobytes.
    end.peakResidentKb = usage.ru_maxrss;
    // After a normal exit, signal stays 0; after a signal, exitCode stays -1.
    if (WIFEXITED (status))
        end.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        end.signal = WTERMSIG (status);
    return end;
}

ProcessEnd waitForToolProcess (pid_t pid, double seconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    for (;;)
    {
        // Looks without reaping, so that wait4 still collects the usage.
        siginfo_t info{};
        // With WNOHANG and a child that is still running, waitid returns 0 and leaves si_pid at
        // zero, which is why info starts zeroed. A failed call also ends the loop.
        if (waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            break;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            // SIGKILL cannot be caught, so the blocking wait that follows returns, and its
            // ProcessEnd reports SIGKILL as the signal.
            kill (pid, SIGKILL);
            auto end = waitForToolProcess (pid);
            end.timedOut = true;
            return end;
        }
        // Polls every 20 ms until the deadline.
        juce::Thread::sleep (20);
    }
    return waitForToolProcess (pid);
}

int filesBeingWritten (pid_t pid, const juce::File& folder)
{
    int count = 0;
    // The trailing slash stops a sibling folder that shares the prefix, such as ".../orvo-tools2",
    // from matching.
    const auto prefix = folder.getFullPathName() + "/";
    // Each entry is a symbolic link to a file the process has open. Every descriptor whose target
    // lies in the folder and has a matching name is counted.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/fd"), false))
    {
        const auto target = entry.getFile().getNativeLinkedTarget();
        const auto name = target.fromLastOccurrenceOf ("/", false, false);
        // A file opened with O_TMPFILE shows as "#<inode> (deleted)".
        if (target.startsWith (prefix) && (name.contains ("_temp") || name.startsWith ("#")))
            ++count;
    }
    return count;
}

bool waitUntilWriting (pid_t pid, const juce::File& folder, double seconds)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (filesBeingWritten (pid, folder) == 0)
    {
        siginfo_t info{};
        // Gives up at the deadline or once the child has ended. WNOWAIT leaves the child unreaped,
        // so waitForToolProcess can still collect its usage.
        if (juce::Time::getMillisecondCounterHiRes() > deadline
            || waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
            return false;
        // A short 2 ms poll, so that a brief write is not missed.
        juce::Thread::sleep (2);
    }
    return true;
}

void ToolTest::SetUp()
{
    // createTempFile only picks an unused name; createDirectory makes it the folder. A failed
    // ASSERT in SetUp ends the test.
    folder = juce::File::createTempFile ("orvo-tools");
    ASSERT_TRUE (folder.createDirectory());
}

void ToolTest::TearDown()
{
    // Removes everything the test wrote, whether it passed or failed.
    folder.deleteRecursively();
}

void ToolTest::writeWav (const juce::String& name,
                         const std::vector<std::vector<float>>& channels,
                         double rate,
                         bool asFloat) const
{
    render::AudioData audio;
    audio.sampleRate = rate;
    // The buffer's length comes from the first channel, so channels must not be empty.
    audio.samples.setSize ((int) channels.size(), (int) channels.front().size());
    for (size_t ch = 0; ch < channels.size(); ++ch)
        audio.samples.copyFrom ((int) ch, 0, channels[ch].data(), (int) channels[ch].size());
    juce::String error;
    render::OutputFormat format;
    format.word = asFloat ? render::WordLength::float32 : render::WordLength::int24;
    format.dither = render::DitherKind::none;
    // An ASSERT inside a void helper returns from this helper only; the calling test goes on
    // running.
    ASSERT_TRUE (render::writeAudioFile (file (name), audio, format, error)) << error;
}

render::AudioData ToolTest::readWav (const juce::String& name) const
{
    render::AudioData audio;
    juce::String error;
    // EXPECT rather than ASSERT, so a failed read still returns an empty AudioData for later
    // checks to trip on.
    EXPECT_TRUE (render::readAudioFile (file (name), audio, error)) << error;
    return audio;
}

Ebur128Reading readWithEbur128 (const render::AudioData& audio)
{
    const auto channels = (unsigned int) audio.samples.getNumChannels();
    auto* state = ebur128_init (channels,
                                (unsigned long) audio.sampleRate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    // A file a failed render never wrote reads as no audio: fail the check, not the test binary.
    if (state == nullptr)
    {
        ADD_FAILURE() << "libebur128 takes no audio of " << channels << " channels at " << audio.sampleRate << " Hz";
        return {};
    }
    // libebur128 takes interleaved frames: sample i of channel ch sits at i * channels + ch, so in
    // stereo, frame 3 of the right channel is at index 7.
    std::vector<double> frames ((size_t) audio.samples.getNumSamples() * channels);
    for (int i = 0; i < audio.samples.getNumSamples(); ++i)
        for (unsigned int ch = 0; ch < channels; ++ch)
            frames[(size_t) i * channels + ch] = audio.samples.getSample ((int) ch, i);
    ebur128_add_frames_double (state, frames.data(), (size_t) audio.samples.getNumSamples());

    Ebur128Reading reading;
    ebur128_loudness_global (state, &reading.integrated);
    ebur128_loudness_range (state, &reading.range);
    for (unsigned int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0, truePeak = 0.0;
        ebur128_sample_peak (state, ch, &peak);
        ebur128_true_peak (state, ch, &truePeak);
        // A silent channel has a peak of 0, which gives -infinity dB.
        reading.samplePeakDb.push_back (20.0 * std::log10 (peak));
        reading.truePeakDb.push_back (20.0 * std::log10 (truePeak));
    }
    // ebur128_destroy takes the pointer's address and frees the state.
    ebur128_destroy (&state);
    return reading;
}
} // namespace orvo::test
