#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Other programs a test starts: a host (jalv, Ardour's Lua session), a JACK
// server, the Standalone. Each runs with the environment the test gives it
// on top of the test's own, its output kept in a log file.
namespace orvo::test
{
// The program's full path on PATH, or an empty string.
std::string findProgram (const std::string& name);

class ChildProcess
{
public:
    ChildProcess (const std::vector<std::string>& command,
                  const std::map<std::string, std::string>& environment,
                  const juce::File& log);
    ~ChildProcess(); // ends it, by its id, if it still runs
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool running();
    // The exit status (128 + signal when a signal ended it), or -1 when it did
    // not end in time.
    int waitForExit (std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM), then waits.
    int stop (std::chrono::milliseconds timeout);

    juce::String output() const { return log.loadFileAsString(); }
    pid_t id() const noexcept { return pid; }

private:
    pid_t pid = -1;
    juce::File log;
    int status = 0;
    bool exited = false;
};

// A JACK server of the test's own, on the dummy backend: no sound card
// needed, and no clash with another test's or the user's server. Clients
// find it through JACK_DEFAULT_SERVER.
class JackServer
{
public:
    explicit JackServer (const juce::File& folder);

    // False, with the server's output in why, when it did not come up.
    bool start (std::string& why);
    const std::string& name() const noexcept { return serverName; }
    // What a client's environment needs to use this server and no other.
    std::map<std::string, std::string> environment() const;
    // The ports the server lists now (jack_lsp), one a line.
    std::string ports() const;

private:
    juce::File folder;
    std::string serverName;
    std::unique_ptr<ChildProcess> server;
};

// An X server of the test's own (Xvfb), on a display number it picks itself:
// no race with another test starting one at the same moment.
class VirtualDisplay
{
public:
    VirtualDisplay (const juce::File& folder, int width, int height);

    // False, with the server's output in why, when it did not come up.
    bool start (std::string& why);
    // ":N", for DISPLAY.
    const std::string& name() const noexcept { return display; }

private:
    juce::File folder;
    int width, height;
    std::string display;
    std::unique_ptr<ChildProcess> server;
};

// Polls until the condition holds or the time is up; returns the condition.
template <typename Condition>
bool waitUntil (Condition&& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}
} // namespace orvo::test
