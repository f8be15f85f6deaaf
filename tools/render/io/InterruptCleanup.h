#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace render
{
// Removes the files registered with it when a signal ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU and every other whose
// default action is to end it, faults aside), then lets the signal end the
// process as it would have. Called once, early in main; a signal ignored from
// the start stays ignored.
void removeTemporariesOnInterrupt();
// Those signals.
std::vector<int> signalsThatEndTheProcess();

// Registers a half-written file for the lifetime of this object; any number
// of files may be registered at once. A folder the job made is registered as
// one and removed after the files, only when it is empty by then.
class RemovedOnInterrupt
{
public:
    enum class Kind
    {
        file,
        folder
    };
    explicit RemovedOnInterrupt (const juce::File& file, Kind kind = Kind::file);
    ~RemovedOnInterrupt();

    RemovedOnInterrupt (const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator= (const RemovedOnInterrupt&) = delete;

private:
    struct InterruptSlot* slot = nullptr;
};

// Told of each file as it is registered (pending true) and as its object goes
// (false): a batch's worker passes them on, so that its batch can remove what
// the worker leaves when killed outright. Set once, before any is registered.
using RemovalWatcher = std::function<void (const juce::File&, RemovedOnInterrupt::Kind, bool pending)>;
void watchRemovals (RemovalWatcher watcher);
} // namespace render
