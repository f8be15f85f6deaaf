#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace render
{
// A command for one worker: its arguments (the program first) and the
// variables added to this process's environment.
struct WorkerCommand
{
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    // The program held open (-1 for none): what runs is this very file, and
    // arguments[0] only names it.
    int programDescriptor = -1;
};

struct WorkerEnd
{
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;
};

// Runs commands as processes of their own, a few at once, and reports what
// they say: each line of their standard error, and each line they write on
// the descriptor named in ORVO_PROGRESS_FD (set for them). Their standard
// output is discarded.
//
// SIGINT, SIGTERM and SIGHUP are passed on to the workers, which then clean
// up after themselves; no new worker starts, run() waits for the running ones
// (ending them by force when they take too long) and returns the signal, for
// the caller to clean up and end the same way.
class WorkerProcesses
{
public:
    std::function<void (size_t command)> started;
    std::function<void (size_t command, const juce::String&line)> errorLine, progressLine;
    std::function<void (size_t command, const WorkerEnd& end)> ended;

    // Returns 0 once every command has run, or the signal that stopped the run.
    int run (const std::vector<WorkerCommand>& commands, int atOnce);
};

// The descriptor a worker writes its progress lines on.
constexpr const char* progressFdVariable = "ORVO_PROGRESS_FD";
// The batch's process id, for a worker to tell that it outlived the batch.
constexpr const char* batchPidVariable = "ORVO_BATCH_PID";
} // namespace render
