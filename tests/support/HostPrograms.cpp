#include "support/HostPrograms.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvo::test
{
std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "/usr/bin:/bin", ":", "");
    for (const auto& folder : folders)
    {
        const auto candidate = juce::File (folder).getChildFile (name);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName().toStdString();
    }
    return {};
}

ChildProcess::ChildProcess (const std::vector<std::string>& command,
                            const std::map<std::string, std::string>& environment,
                            const juce::File& logFile)
    : log (logFile)
{
    std::vector<std::string> variables;
    for (const auto& [key, value] : environment)
        variables.push_back (key + "=" + value);
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string variable (*e);
        if (environment.count (variable.substr (0, variable.find ('='))) == 0)
            variables.push_back (variable);
    }
    std::vector<char*> envp, argv;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);
    auto arguments = command;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();

    pid = fork();
    if (pid == 0)
    {
        // Its own process group, so that nothing it starts outlives it, and
        // told to end when the test ends, however the test ends.
        setpgid (0, 0);
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        // The test's blocked and ignored signals (SIGPIPE ignored, SIGSEGV
        // blocked under the test binary) are no business of the program's.
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        for (int s : { SIGCHLD, SIGPIPE, SIGINT, SIGTERM, SIGHUP })
            signal (s, SIG_DFL);
        const int fd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2 (fd, 1);
        dup2 (fd, 2);
        execve (argv[0], argv.data(), envp.data());
        _exit (127);
    }
}

ChildProcess::~ChildProcess()
{
    // A chance to clean up first: a JACK server killed outright keeps its
    // place in the machine's server registry.
    if (pid > 0 && stop (std::chrono::seconds (5)) < 0)
    {
        kill (-pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
}

bool ChildProcess::running()
{
    if (pid <= 0 || exited)
        return false;
    if (waitpid (pid, &status, WNOHANG) == pid)
        exited = true;
    return ! exited;
}

int ChildProcess::waitForExit (std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return -1;
    if (! waitUntil ([this] { return ! running(); }, timeout))
        return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

int ChildProcess::stop (std::chrono::milliseconds timeout)
{
    if (running())
        kill (pid, SIGTERM);
    return waitForExit (timeout);
}

JackServer::JackServer (const juce::File& f)
    : folder (f)
{
}

bool JackServer::start (std::string& why)
{
    // JACK keeps a registry of a few servers per user and frees a dead
    // server's entry only for a server of the same name: the names come from
    // a small pool, each taken when no running server has it.
    constexpr int poolSize = 4;
    for (int n = 1; n <= poolSize; ++n)
    {
        serverName = "orvo-test-" + std::to_string (n);
        // A long client timeout: on a busy machine a client's first call
        // may take seconds, and JACK would refuse it after half of one.
        server = std::make_unique<ChildProcess> (std::vector<std::string>{ findProgram ("jackd"),
                                                                           "--no-realtime",
                                                                           "--timeout",
                                                                           "10000",
                                                                           "-n",
                                                                           serverName,
                                                                           "-d",
                                                                           "dummy",
                                                                           "-r",
                                                                           "48000",
                                                                           "-p",
                                                                           "1024" },
                                                 std::map<std::string, std::string>{},
                                                 folder.getChildFile ("jackd.log"));
        // A server of the same name already running answers too; ours would
        // then have ended at once, having found its name taken.
        if (waitUntil ([this] { return ! server->running() || ports().find ("system:") != std::string::npos; },
                       std::chrono::seconds (20))
            && server->running())
        {
            juce::Thread::sleep (500);
            if (server->running())
                return true;
        }
        why += "the JACK server " + serverName + " did not come up:\n" + server->output().toStdString();
        server.reset();
    }
    return false;
}

VirtualDisplay::VirtualDisplay (const juce::File& f, int w, int h)
    : folder (f)
    , width (w)
    , height (h)
{
}

bool VirtualDisplay::start (std::string& why)
{
    // Display numbers from 0 up are where programs look when DISPLAY is not
    // set (JUCE takes :0): ours are far above, tried until one is free.
    constexpr int firstNumber = 300, numbers = 500, attempts = 20;
    const int start = firstNumber + (int) (getpid() % numbers);
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto number = std::to_string (start + attempt);
        // Xvfb writes the number to standard output once it serves it.
        server = std::make_unique<ChildProcess> (
            std::vector<std::string>{ findProgram ("Xvfb"),
                                      ":" + number,
                                      "-displayfd",
                                      "1",
                                      "-screen",
                                      "0",
                                      std::to_string (width) + "x" + std::to_string (height) + "x24",
                                      "-nolisten",
                                      "tcp" },
            std::map<std::string, std::string>{},
            folder.getChildFile ("Xvfb.log"));
        const auto serving = [&]
        { return juce::StringArray::fromLines (server->output()).contains (juce::String (number)); };
        if (waitUntil ([&] { return ! server->running() || serving(); }, std::chrono::seconds (20))
            && server->running())
        {
            display = ":" + number;
            return true;
        }
        why = "Xvfb did not come up:\n" + server->output().toStdString();
    }
    return false;
}

std::map<std::string, std::string> JackServer::environment() const
{
    // A client must not start a server of its own when this one is gone.
    return { { "JACK_DEFAULT_SERVER", serverName }, { "JACK_NO_START_SERVER", "1" } };
}

std::string JackServer::ports() const
{
    const auto log = folder.getChildFile ("jack_lsp.log");
    ChildProcess lsp ({ findProgram ("jack_lsp") }, environment(), log);
    lsp.waitForExit (std::chrono::seconds (10));
    return lsp.output().toStdString();
}
} // namespace orvo::test
