#include "tools/render/io/InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
enum SlotState : int
{
    freeSlot,
    filling,
    armed
};
constexpr size_t pathBytes = 4096;
} // namespace

// The slots form a list that only grows: a slot is taken and given back,
// never freed, so the handler can walk the list at any moment, reading memory
// and calling unlink only. It holds as many slots as files were ever pending
// at once.
struct InterruptSlot
{
    std::atomic<int> state{ freeSlot };
    char path[pathBytes] = {};
    bool folder = false;
    InterruptSlot* next = nullptr; // set once, before the slot is published
};

namespace
{
std::atomic<InterruptSlot*> firstSlot{ nullptr };
std::atomic<bool> interrupted{ false };
RemovalWatcher removalWatcher;

void removeFiles()
{
    for (auto* slot = firstSlot.load(); slot != nullptr; slot = slot->next)
        if (slot->state.load() == armed && ! slot->folder)
            ::unlink (slot->path);
}

// The handler is installed with SA_RESETHAND, so raising the signal again
// ends the process the way the signal would have.
extern "C" void removeAndReraise (int signalNumber)
{
    // Another thread may be between registering a file and creating it: no
    // file is registered from here on, and the ones registered just before
    // get a moment to appear and go too.
    interrupted.store (true);
    removeFiles();
    const timespec moment{ 0, 20 * 1000 * 1000 };
    ::nanosleep (&moment, nullptr);
    removeFiles();
    // rmdir leaves a folder that holds anything (a finished master) alone;
    // a folder goes once the ones inside it have, whatever their order.
    for (bool removed = true; removed;)
    {
        removed = false;
        for (auto* slot = firstSlot.load(); slot != nullptr; slot = slot->next)
            if (slot->state.load() == armed && slot->folder && ::rmdir (slot->path) == 0)
                removed = true;
    }
    // Said again, not left to SA_RESETHAND: ThreadSanitizer's interception
    // of signals does not always honour it, and the process then lived on.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (signalNumber, &fallback, nullptr);
    ::raise (signalNumber);
}

InterruptSlot* takeSlot()
{
    for (auto* slot = firstSlot.load(); slot != nullptr; slot = slot->next)
    {
        auto expected = (int) freeSlot;
        if (slot->state.compare_exchange_strong (expected, filling))
            return slot;
    }
    auto* slot = new InterruptSlot();
    slot->state.store (filling);
    slot->next = firstSlot.load();
    while (! firstSlot.compare_exchange_weak (slot->next, slot))
    {
    }
    return slot;
}
} // namespace

std::vector<int> signalsThatEndTheProcess()
{
    // Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) stay
    // with the sanitizers and the core dump; SIGXFSZ is ignored by main.
    std::vector<int> list{ SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU };
#if defined(SIGVTALRM)
    list.push_back (SIGVTALRM);
#endif
#if defined(SIGPROF)
    list.push_back (SIGPROF);
#endif
#if defined(SIGPOLL)
    list.push_back (SIGPOLL);
#endif
#if defined(SIGPWR)
    list.push_back (SIGPWR);
#endif
#if defined(SIGSTKFLT)
    list.push_back (SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        list.push_back (s);
#endif
    return list;
}

void removeTemporariesOnInterrupt()
{
    static_assert (std::atomic<int>::is_always_lock_free, "the handler reads the slots");
    static_assert (std::atomic<InterruptSlot*>::is_always_lock_free, "the handler walks the slots");
    for (const auto signalNumber : signalsThatEndTheProcess())
    {
        // One ignored from the start (nohup's SIGHUP) stays ignored.
        struct sigaction current = {};
        if (::sigaction (signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = removeAndReraise;
        action.sa_flags = SA_RESETHAND;
        sigemptyset (&action.sa_mask);
        sigaction (signalNumber, &action, nullptr);
    }
}

RemovedOnInterrupt::RemovedOnInterrupt (const juce::File& file, Kind kind)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= pathBytes)
        return;
    auto* taken = takeSlot();
    std::memcpy (taken->path, path.c_str(), path.size() + 1);
    taken->folder = kind == Kind::folder;
    taken->state.store (armed);
    slot = taken;
    if (removalWatcher)
        removalWatcher (file, kind, true);
    // The process is ending: the file must not be created after the handler
    // has looked.
    while (interrupted.load())
        ::pause();
}

RemovedOnInterrupt::~RemovedOnInterrupt()
{
    if (slot == nullptr)
        return;
    if (removalWatcher)
        removalWatcher (juce::File (juce::String::fromUTF8 (slot->path)),
                        slot->folder ? Kind::folder : Kind::file,
                        false);
    slot->state.store (freeSlot);
}

void watchRemovals (RemovalWatcher watcher)
{
    removalWatcher = std::move (watcher);
}
} // namespace render
