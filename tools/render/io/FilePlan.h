#pragma once

#include "tools/render/io/InterruptCleanup.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace render
{
// Every file a command reads and writes, registered before anything is read
// or rendered and checked in one go. Files are compared by identity (device
// and inode: another path, a symbolic or a hard link reach the same file), so
// that no output replaces an input or another output, no file the user has is
// replaced without --overwrite, and nothing but a regular file is read or
// replaced (a named pipe would block the read or be swapped for a file).
// Messages name each file as the user gave it, a link by the link's name.
class FilePlan
{
public:
    struct Permissions
    {
        bool overwrite = false;      // an output may replace a file that exists
        bool overwriteInput = false; // a master may replace the input it is rendered from
    };

    FilePlan();
    explicit FilePlan (Permissions permissions);
    // Removes the output folders it created that nothing was written into.
    ~FilePlan();

    FilePlan (const FilePlan&) = delete;
    FilePlan& operator= (const FilePlan&) = delete;

    // A file read; role names it in messages ("IN", "--state"). Returns its
    // index, for addOutput's replaces.
    int addInput (const juce::File& file, const juce::String& role = "IN");

    // A file written; role names it in messages ("OUT", "--json"). replaces:
    // the input this output is a master of, which it may replace with
    // --overwrite-input; -1 for none (a report, a picture, a state).
    void addOutput (const juce::File& file, const juce::String& role = "OUT", int replaces = -1);

    // A folder that receives outputs (album, batch, previews): it may exist or
    // not; it is created by createFolders() only once everything is checked.
    // Its files are added one by one with addOutput.
    void addOutputFolder (const juce::File& folder, const juce::String& role = "OUTDIR");

    // What is wrong with the plan, the first problem found; empty when all is well.
    // Can be called again after more files are added.
    juce::String check() const;

    // Creates the output folders that do not exist yet. Call it right before
    // writing: a refused or failed job leaves no folder behind.
    bool createFolders (juce::String& error);

private:
    struct Entry
    {
        juce::File file;
        juce::String role;
        int replaces = -1;
    };

    // Where a file is or would be: the device and inode of the file, or of
    // its nearest existing folder plus the names below it. Two names with the
    // same identity reach one file.
    struct Identity
    {
        std::uint64_t device = 0, inode = 0;
        juce::String below;
        bool operator== (const Identity& other) const;
    };
    static Identity identityOf (const juce::File& file);

    juce::String checkInput (const Entry& input) const;
    juce::String checkFolder (const Entry& folder) const;
    juce::String
        checkOutput (size_t index, const std::vector<Identity>& inputIds, const std::vector<Identity>& outputIds) const;
    bool insidePlannedFolder (const juce::File& folder) const;
    // Tells publishing what each output may replace once it is written.
    void keepReplaceRules (const std::vector<Identity>& inputIds) const;

    Permissions permissions;
    std::vector<Entry> inputs, outputs, folders;
    std::vector<juce::File> created;
    // The same folders, removed by an interrupting signal when left empty.
    std::vector<std::unique_ptr<RemovedOnInterrupt>> removals;
};

// The file a name typed on the command line reaches, relative to the current
// folder. A ".." steps out of the folder a link leads to, as the system
// resolves it (with lnk -> w/sub, "lnk/../a.wav" is w/a.wav), where
// juce::File would drop "lnk/.." as text.
juce::File fileAsTyped (const juce::String& typed);

// The file a name leads to once symbolic links are followed: an output named
// by a link is written through it, to the file it names.
juce::File followLinks (const juce::File& file);

// Why the file now found at output (its device and inode) must not be
// replaced by it, as the last checked plan that names output decides; empty
// when it may be. Nothing when no checked plan names output.
std::optional<juce::String> replacementRefusal (const juce::File& output, std::uint64_t device, std::uint64_t inode);

// "IN /a/b.wav", "--json /a/b.json", or the path alone for OUT.
juce::String describeFile (const juce::String& role, const juce::File& file);
} // namespace render
