#pragma once

#include <juce_core/juce_core.h>

namespace render
{
// Removes the files registered with it when the process is interrupted
// (SIGINT, SIGTERM, SIGHUP), then lets the signal end the process as it would
// have. Called once, early in main.
void removeTemporariesOnInterrupt();

// Registers a half-written file for the lifetime of this object; any number
// of files may be registered at once.
class RemovedOnInterrupt
{
public:
    explicit RemovedOnInterrupt (const juce::File& file);
    ~RemovedOnInterrupt();

    RemovedOnInterrupt (const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator= (const RemovedOnInterrupt&) = delete;

private:
    struct InterruptSlot* slot = nullptr;
};
} // namespace render
