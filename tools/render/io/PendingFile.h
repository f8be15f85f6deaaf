#pragma once

#include "tools/render/io/InterruptCleanup.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace render
{
// A file written beside its target and put in place by publish() only once it
// is complete. Where the system allows, it has no name until then (a process
// killed outright leaves nothing); elsewhere it is a named temporary that an
// interrupting signal or the destructor removes.
//
// The target's folder is opened once, at the start, and the file is put in
// place through it: a folder swapped for a link while the file is written
// cannot redirect it. publish() replaces only what the plan allowed (see
// FilePlan::check): without --overwrite nothing that appeared at the target
// meanwhile, and never an input.
class PendingFile
{
public:
    // target: the file to put in place, its links already followed.
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    // False when no temporary could be made (the folder is missing or not writable).
    bool openedOk() const;
    // The name to write the contents under; for a file without a name, one
    // that reaches it through this process's descriptor.
    juce::File getFile() const { return writeName; }
    const juce::File& getTarget() const { return target; }
    // Whether the contents have no name of their own (a killed process leaves nothing).
    bool isUnnamed() const { return unnamedFd >= 0; }

    // Gives the contents a name of their own beside the target, for a step
    // that must reach the file by a name it can rename (libFLAC rewriting
    // its metadata through a file beside it). False when that failed.
    bool giveName (juce::String& error);

    // Puts the file in place; false, with a message naming the target and the
    // temporary removed, otherwise.
    bool publish (juce::String& error);

private:
    bool putInPlace (bool replace, juce::String& error);
    bool linkUnnamed (const char* name);
    juce::String freshName() const;

    juce::File target;
    juce::String targetName; // within the folder
    int folderFd = -1;
    int unnamedFd = -1;
    juce::String temporaryName; // a named temporary within the folder, when not unnamed
    juce::File writeName;
    std::optional<RemovedOnInterrupt> removal;
    // The file at the target when writing began, if any.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> foundAtStart;
    bool published = false;
};
} // namespace render
