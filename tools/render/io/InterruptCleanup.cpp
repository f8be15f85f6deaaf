#include "tools/render/io/InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace render
{
namespace
{
// Fixed slots, so that the handler only reads memory and calls unlink.
constexpr int slotCount = 64;
constexpr size_t pathBytes = 4096;

enum SlotState : int
{
    freeSlot,
    filling,
    armed
};

std::atomic<int> slotStates[slotCount];
char slotPaths[slotCount][pathBytes];

// The handler is installed with SA_RESETHAND, so raising the signal again
// ends the process the way the signal would have.
extern "C" void removeAndReraise (int signalNumber)
{
    for (int i = 0; i < slotCount; ++i)
        if (slotStates[i].load() == armed)
            ::unlink (slotPaths[i]);
    ::raise (signalNumber);
}
} // namespace

void removeTemporariesOnInterrupt()
{
    static_assert (std::atomic<int>::is_always_lock_free, "the handler reads the slots");
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction action = {};
        action.sa_handler = removeAndReraise;
        action.sa_flags = SA_RESETHAND;
        sigemptyset (&action.sa_mask);
        sigaction (signalNumber, &action, nullptr);
    }
}

RemovedOnInterrupt::RemovedOnInterrupt (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= pathBytes)
        return;
    for (int i = 0; i < slotCount; ++i)
    {
        auto expected = (int) freeSlot;
        if (slotStates[i].compare_exchange_strong (expected, filling))
        {
            std::memcpy (slotPaths[i], path.c_str(), path.size() + 1);
            slotStates[i].store (armed);
            slot = i;
            return;
        }
    }
}

RemovedOnInterrupt::~RemovedOnInterrupt()
{
    if (slot >= 0)
        slotStates[slot].store (freeSlot);
}
} // namespace render
