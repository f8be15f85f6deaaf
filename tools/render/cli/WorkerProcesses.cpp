/*
 * Runs a list of worker commands as child processes, at most atOnce at a time, with standard input
 * and output on /dev/null and standard error and a progress pipe read here. run starts workers,
 * polls their pipes and a signal pipe, passes each complete line to errorLine or progressLine, and
 * reaps a worker once both its pipes have closed, reporting through started and ended. SIGINT,
 * SIGTERM and SIGHUP are forwarded to the workers, stop further starts and after ten seconds
 * become SIGKILL; run returns the signal number, or 0.
 */
#include "tools/render/cli/WorkerProcesses.h"

#include "family/OutsideText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace render
{
namespace
{
// The descriptor a worker finds its progress pipe on.
constexpr int workerProgressFd = 3;
// How long interrupted workers get to clean up before they are killed.
constexpr auto cleanupGrace = std::chrono::seconds (10);
// poll wakes at least this often, so the kill deadline is checked even when no worker writes.
constexpr int pollIntervalMs = 100;

const int forwardedSignals[] = { SIGINT, SIGTERM, SIGHUP };

// The handler only writes the signal's number into a pipe, which the loop polls.
int signalPipe[2] = { -1, -1 };

// Does only a write, which may be called from a handler; errno is restored because the interrupted
// code may read it next. The pipe is non-blocking, so when it is full the byte is dropped instead
// of the handler hanging.
extern "C" void noteSignal (int signalNumber)
{
    const auto saved = errno;
    const auto byte = (unsigned char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = saved;
}

// Installs noteSignal for the lifetime of a run, restoring what was there before.
class SignalsNoted
{
public:
    SignalsNoted()
    {
        if (::pipe2 (signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        for (size_t i = 0; i < std::size (forwardedSignals); ++i)
        {
            struct sigaction action = {};
            action.sa_handler = noteSignal;
            sigemptyset (&action.sa_mask);
            // No SA_RESTART is set, so a signal makes poll, read and waitpid return with EINTR,
            // which the loops here retry.
            sigaction (forwardedSignals[i], &action, &previous[i]);
        }
    }

    ~SignalsNoted()
    {
        for (size_t i = 0; i < std::size (forwardedSignals); ++i)
            sigaction (forwardedSignals[i], &previous[i], nullptr);
        for (auto& fd : signalPipe)
            if (fd >= 0)
                ::close (std::exchange (fd, -1));
    }

    // The first signal noted since the last call, or 0.
    static int take()
    {
        unsigned char byte = 0;
        // Being non-blocking, an empty pipe gives 0 at once; one byte per call, so signals noted
        // together are taken one per loop pass.
        return signalPipe[0] >= 0 && ::read (signalPipe[0], &byte, 1) == 1 ? byte : 0;
    }

private:
    struct sigaction previous[std::size (forwardedSignals)] = {};
};

// A pipe the worker writes and this process reads, split into lines.
struct LinePipe
{
    int fd = -1;
    std::string pending;

    // Reads what is there; false at the end.
    bool read (const std::function<void (const juce::String&)>& line)
    {
        char buffer[4096];
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        // On end of file or an error, a last line with no newline is still delivered, and fd
        // becomes -1, which run takes as this pipe being closed.
        if (n <= 0)
        {
            if (! pending.empty() && line)
                line (family::textFromBytes (pending));
            pending.clear();
            ::close (std::exchange (fd, -1));
            return false;
        }
        pending.append (buffer, (size_t) n);
        // Each complete line goes out without its newline and the rest waits: reading a, a newline
        // and b delivers a and keeps b.
        for (size_t end; (end = pending.find ('\n')) != std::string::npos;)
        {
            if (line)
                line (family::textFromBytes (pending.data(), end));
            pending.erase (0, end + 1);
        }
        return true;
    }
};

struct Running
{
    size_t command = 0;
    pid_t pid = -1;
    LinePipe errors, progress;
};

std::vector<std::string> environmentWith (const WorkerCommand& command)
{
    std::vector<std::string> result;
    for (auto** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto name = entry.substr (0, entry.find ('='));
        // Drops inherited entries whose names the command or this function sets, so each name
        // appears once; an entry without '=' counts as its whole text.
        const auto replaced = name == progressFdVariable || name == batchPidVariable
                              || std::any_of (command.environment.begin(),
                                              command.environment.end(),
                                              [&] (const auto& v) { return v.first == name; });
        if (! replaced)
            result.push_back (entry);
    }
    for (const auto& [name, value] : command.environment)
        result.push_back (name + "=" + value);
    result.push_back (std::string (progressFdVariable) + "=" + std::to_string (workerProgressFd));
    result.push_back (std::string (batchPidVariable) + "=" + std::to_string (::getpid()));
    return result;
}

#if defined(__linux__)
// In the child between fork and exec: only calls safe there. Reports errno
// on failed (a close-on-exec pipe that the exec closes when it works).
[[noreturn]] void becomeWorker (
    const WorkerCommand& command, char* const* argv, char* const* envp, int errors, int progress, int failed)
{
    // Started from a shell, the program's own descriptor is often 3, where the
    // progress pipe goes: it is moved above before anything is put there.
    auto program = command.programDescriptor;
    // Descriptors 0 to 3 are overwritten by the dup2 calls below, so a program descriptor there is
    // first copied above 3, close-on-exec.
    if (program >= 0 && program <= workerProgressFd)
        program = ::fcntl (program, F_DUPFD_CLOEXEC, workerProgressFd + 1);
    const auto quiet = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    auto ok = quiet >= 0 && ::dup2 (quiet, STDIN_FILENO) >= 0 && ::dup2 (quiet, STDOUT_FILENO) >= 0
              && ::dup2 (errors, STDERR_FILENO) >= 0;
    // dup2 onto itself keeps close-on-exec set.
    ok = ok
         && (progress == workerProgressFd ? ::fcntl (progress, F_SETFD, 0) : ::dup2 (progress, workerProgressFd)) >= 0;
    if (ok)
    {
        // execveat with AT_EMPTY_PATH runs the file the descriptor refers to; without one the
        // program is found by its path.
        if (program >= 0)
            ::execveat (program, "", argv, envp, AT_EMPTY_PATH);
        else
            ::execve (argv[0], argv, envp);
    }
    // Reached only when a step failed or exec returned; _exit leaves the parent's copied buffers
    // and exit handlers alone.
    const int error = errno;
    [[maybe_unused]] const auto written = ::write (failed, &error, sizeof (error));
    ::_exit (127);
}
#endif

// Starts one worker with its standard error and progress on pipes of their own.
bool start (const WorkerCommand& command, Running& running)
{
    int errors[2], progress[2];
    // Both pipes are close-on-exec so no other worker inherits them; the child gets its ends
    // through dup2, whose copies stay open across exec.
    if (::pipe2 (errors, O_CLOEXEC) != 0)
        return false;
    if (::pipe2 (progress, O_CLOEXEC) != 0)
    {
        ::close (errors[0]);
        ::close (errors[1]);
        return false;
    }

    // Copied because argv and envp need writable char pointers; the copies outlive the spawn.
    auto arguments = command.arguments;
    auto environment = environmentWith (command);
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

#if defined(__linux__)
    // The program runs from its descriptor: its name could lead elsewhere by now.
    auto spawned = false;
    if (int failed[2]; ::pipe2 (failed, O_CLOEXEC) == 0)
    {
        running.pid = ::fork();
        if (running.pid == 0)
            becomeWorker (command, argv.data(), envp.data(), errors[1], progress[1], failed[1]);
        ::close (failed[1]);
        // A failed fork leaves pid at -1 and spawned false.
        if (running.pid > 0)
        {
            int error = 0;
            ssize_t n;
            // The parent's write end is already closed, so the read ends when the exec closes the
            // child's: 0 bytes means the exec worked, an errno's bytes mean it failed and the
            // child is reaped.
            while ((n = ::read (failed[0], &error, sizeof (error))) < 0 && errno == EINTR)
            {
            }
            spawned = n == 0;
            if (! spawned)
                waitpid (running.pid, nullptr, 0);
        }
        ::close (failed[0]);
    }
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, progress[1], workerProgressFd);
    // Runs the program by path, with standard input and output on /dev/null as on Linux.
    const auto spawned = posix_spawn (&running.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
#endif
    ::close (errors[1]);
    ::close (progress[1]);
    if (! spawned)
    {
        ::close (errors[0]);
        ::close (progress[0]);
        return false;
    }
    // These read ends see end of file once the worker, and anything it passed the write ends to,
    // has closed them.
    running.errors.fd = errors[0];
    running.progress.fd = progress[0];
    return true;
}

WorkerEnd waitFor (pid_t pid)
{
    WorkerEnd end;
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return end;
    if (WIFEXITED (status))
        end.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        end.signal = WTERMSIG (status);
    return end;
}
} // namespace

int WorkerProcesses::run (const std::vector<WorkerCommand>& commands, int atOnce)
{
    const SignalsNoted signals;
    std::vector<Running> running;
    size_t next = 0;
    int interrupted = 0;
    std::chrono::steady_clock::time_point interruptedAt;

    for (;;)
    {
        // Fills free slots, none once interrupted; an atOnce of 0 or less runs one at a time.
        while (interrupted == 0 && next < commands.size() && (int) running.size() < juce::jmax (1, atOnce))
        {
            Running r;
            r.command = next++;
            // A command that cannot start is reported and ended at once, and the loop moves on to
            // the next.
            if (! start (commands[r.command], r))
            {
                if (errorLine)
                    errorLine (r.command, "could not start " + juce::String (commands[r.command].arguments.front()));
                if (ended)
                    ended (r.command, WorkerEnd{});
                continue;
            }
            if (started)
                started (r.command);
            running.push_back (std::move (r));
        }
        // Empty when no worker runs and none may start, so the run is over.
        if (running.empty())
            return interrupted;

        // Two entries per worker, errors then progress, in running's order, with the signal pipe
        // last; a closed pipe's fd is -1, which poll skips.
        std::vector<pollfd> fds;
        for (const auto& r : running)
            for (const auto* p : { &r.errors, &r.progress })
                fds.push_back ({ p->fd, POLLIN, 0 });
        fds.push_back ({ signalPipe[0], POLLIN, 0 });
        ::poll (fds.data(), (nfds_t) fds.size(), pollIntervalMs);

        // The grace period counts from the first signal; every signal, later ones too, is passed
        // to each running worker.
        if (const auto signalNumber = SignalsNoted::take(); signalNumber != 0)
        {
            if (interrupted == 0)
                interruptedAt = std::chrono::steady_clock::now();
            interrupted = signalNumber;
            for (const auto& r : running)
                ::kill (r.pid, signalNumber);
        }
        // Past ten seconds, SIGKILL goes to each worker still running, on every pass until it is
        // reaped.
        if (interrupted != 0 && std::chrono::steady_clock::now() - interruptedAt > cleanupGrace)
            for (const auto& r : running)
                ::kill (r.pid, SIGKILL);

        size_t index = 0;
        for (auto& r : running)
        {
            const auto& errorsPolled = fds[index++];
            const auto& progressPolled = fds[index++];
            // revents also reports a hang-up, so a closed write end leads to the read that sees
            // end of file.
            if (r.errors.fd >= 0 && errorsPolled.revents != 0)
                r.errors.read (
                    [&] (const juce::String& line)
                    {
                        if (errorLine)
                            errorLine (r.command, line);
                    });
            if (r.progress.fd >= 0 && progressPolled.revents != 0)
                r.progress.read (
                    [&] (const juce::String& line)
                    {
                        if (progressLine)
                            progressLine (r.command, line);
                    });
        }
        // A worker has ended once it has closed both pipes.
        for (auto it = running.begin(); it != running.end();)
        {
            if (it->errors.fd >= 0 || it->progress.fd >= 0)
            {
                ++it;
                continue;
            }
            // waitFor blocks until the process exits; the freed slot is filled on the next pass.
            const auto end = waitFor (it->pid);
            if (ended)
                ended (it->command, end);
            it = running.erase (it);
        }
    }
}
} // namespace render
