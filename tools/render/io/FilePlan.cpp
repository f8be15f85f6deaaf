/*
 * Checks a planned set of inputs, outputs and output folders before any work starts, and returns
 * the first problem as a message. Files are compared by device and inode after following links,
 * and names that do not exist yet are matched through their nearest existing ancestor. A
 * successful check() records, for each output, which files it may replace in a process-wide map
 * guarded by a mutex. replacementRefusal consults that map when a finished file is about to be put
 * in place. createFolders makes the missing folders after the check, and the destructor removes
 * any of them that are still empty.
 */
#include "tools/render/io/FilePlan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
// More links in a row than this is a loop, as the system counts it.
constexpr int maxLinksFollowed = 40;

struct Status
{
    bool exists = false;
    // errno as it was right after stat failed; zero when the file exists.
    int error = 0;
    // stat follows links, so this describes the file a link finally leads to.
    struct stat info = {};
};

Status statusOf (const juce::File& file)
{
    Status s;
    s.exists = ::stat (file.getFullPathName().toRawUTF8(), &s.info) == 0;
    s.error = s.exists ? 0 : errno;
    return s;
}

juce::String kindOf (const struct stat& info)
{
    if (S_ISDIR (info.st_mode))
        return "a folder";
    if (S_ISFIFO (info.st_mode))
        return "a named pipe";
    if (S_ISSOCK (info.st_mode))
        return "a socket";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "a device";
    return S_ISREG (info.st_mode) ? "a file" : "not a regular file";
}

juce::String systemReason (int error)
{
    return error == ENOENT ? "no such file" : error == EACCES ? "permission denied" : std::strerror (error);
}

bool writableFolder (const juce::File& folder)
{
    // Making an entry in a folder needs both write and search permission.
    return ::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) == 0;
}

struct FileId
{
    std::uint64_t device = 0, inode = 0;
    bool operator== (const FileId& other) const { return device == other.device && inode == other.inode; }
    bool operator!= (const FileId& other) const { return ! (*this == other); }
};

std::optional<FileId> fileIdOf (const juce::File& file)
{
    const auto s = statusOf (file);
    if (! s.exists)
        return {};
    return FileId{ (std::uint64_t) s.info.st_dev, (std::uint64_t) s.info.st_ino };
}

// What an output may replace when it is put in place, decided when its plan
// was checked. The inputs are known by the identity they had then and by
// their names, looked at again at the end.
struct ReplaceRule
{
    juce::String name; // the output, as messages name it
    bool overwrite = false;
    struct Input
    {
        juce::String name;
        juce::File file;
        std::optional<FileId> checked;
        bool mayBeReplaced = false; // the master's own input, with --overwrite-input
    };
    std::vector<Input> inputs;
};

std::mutex replaceRulesLock;
std::map<juce::String, ReplaceRule>& replaceRules()
{
    // Keyed by the output's full path with links followed; a later check of the same output
    // replaces its rule.
    static std::map<juce::String, ReplaceRule> rules;
    return rules;
}
} // namespace

// Returns nothing when no plan names this output, an empty string when the file at this device and
// inode may be replaced, and a message when it may not. The lookup uses the path as given, so the
// caller must pass it with links already followed, matching the stored key.
std::optional<juce::String> replacementRefusal (const juce::File& output, std::uint64_t device, std::uint64_t inode)
{
    ReplaceRule rule;
    {
        const std::lock_guard<std::mutex> hold (replaceRulesLock);
        const auto found = replaceRules().find (output.getFullPathName());
        if (found == replaceRules().end())
            return {};
        // The rule is copied so that the stat calls below run without holding the lock.
        rule = found->second;
    }
    const FileId there{ device, inode };
    for (const auto& input : rule.inputs)
    {
        // An input matches if it had this identity when checked or has it now, so an input that
        // was renamed or relinked onto the output path is still caught.
        if (input.checked != there && fileIdOf (input.file) != there)
            continue;
        if (input.mayBeReplaced)
            return juce::String();
        return "cannot write " + rule.name + ": it is now the input " + input.name + "; it was left as it is";
    }
    if (rule.overwrite)
        return juce::String();
    return "cannot write " + rule.name
           + ": a file appeared there while it was being written; give --overwrite (or "
             "-y) to replace it";
}

juce::File fileAsTyped (const juce::String& typed)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // JUCE's getChildFile drops a ".." together with the name before it as text, whereas the
    // system follows any link first; only the part up to the last ".." is handed to realpath to
    // get the system's reading.
    auto parts = juce::StringArray::fromTokens (typed, "/", "");
    int lastUp = -1;
    for (int i = 0; i < parts.size(); ++i)
        if (parts[i] == "..")
            lastUp = i;
    // Without "..", the textual join and the system's reading agree.
    if (lastUp < 0)
        return here.getChildFile (typed);
    // Everything up to the last ".." as the system reads it; what follows
    // holds no ".." and is taken as it is.
    juce::StringArray upTo, after;
    for (int i = 0; i < parts.size(); ++i)
        (i <= lastUp ? upTo : after).add (parts[i]);
    // Example: "a/../b" typed in /w gives the prefix "/w/a/..", which realpath resolves through a
    // link at a, then "b" is appended.
    const auto prefix =
        (typed.startsWith ("/") ? juce::String() : here.getFullPathName() + "/") + upTo.joinIntoString ("/");
    char* resolved = ::realpath (prefix.toRawUTF8(), nullptr);
    // If the prefix cannot be resolved, for instance because part of it is missing, the textual
    // reading is used.
    if (resolved == nullptr)
        return here.getChildFile (typed);
    const juce::File base (juce::String::fromUTF8 (resolved));
    std::free (resolved);
    const auto rest = after.joinIntoString ("/");
    return rest.isEmpty() ? base : base.getChildFile (rest);
}

juce::File followLinks (const juce::File& file)
{
    auto at = file;
    // A loop stops after 40 hops and returns a path that is still a link, which checkOutput
    // reports.
    for (int i = 0; i < maxLinksFollowed && at.isSymbolicLink(); ++i)
        at = at.getLinkedTarget();
    return at;
}

juce::String describeFile (const juce::String& role, const juce::File& file)
{
    // A role that starts with "-" is an option name and is put before the path, as in "--output
    // /x/y.wav"; any other role is left out.
    return role.startsWith ("-") ? role + " " + file.getFullPathName() : file.getFullPathName();
}

bool FilePlan::Identity::operator== (const Identity& other) const
{
    return device == other.device && inode == other.inode && below == other.below;
}

// A missing name is identified by its nearest existing ancestor plus the missing rest, so two
// spellings of one file that does not exist yet still compare equal. Example: with link → /data,
// "link/new.wav" yields /data's identity with below "new.wav".
FilePlan::Identity FilePlan::identityOf (const juce::File& file)
{
    auto at = followLinks (file);
    juce::String below;
    for (;;)
    {
        const auto s = statusOf (at);
        if (s.exists || at.isRoot())
            return { (std::uint64_t) s.info.st_dev, (std::uint64_t) s.info.st_ino, below };
        below = at.getFileName() + (below.isEmpty() ? "" : "/" + below);
        // Links are followed again at each level, so a link among the parents is seen through as
        // well.
        at = followLinks (at.getParentDirectory());
    }
}

FilePlan::FilePlan()
    : FilePlan (Permissions{})
{
}

FilePlan::FilePlan (Permissions p)
    : permissions (p)
{
}

FilePlan::~FilePlan()
{
    // rmdir removes a folder only when it is empty.
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        ::rmdir (it->getFullPathName().toRawUTF8());
}

int FilePlan::addInput (const juce::File& file, const juce::String& role)
{
    inputs.push_back ({ file, role, -1 });
    // The returned index is what addOutput's replaces argument refers to.
    return (int) inputs.size() - 1;
}

void FilePlan::addOutput (const juce::File& file, const juce::String& role, int replaces)
{
    outputs.push_back ({ file, role, replaces });
}

void FilePlan::addOutputFolder (const juce::File& folder, const juce::String& role)
{
    folders.push_back ({ folder, role, -1 });
}

// Runs in order: inputs, folders, outputs, then folders against outputs, stopping at the first
// problem; replace rules are recorded only when everything passes.
juce::String FilePlan::check() const
{
    for (const auto& input : inputs)
        if (auto problem = checkInput (input); problem.isNotEmpty())
            return problem;
    for (const auto& folder : folders)
        if (auto problem = checkFolder (folder); problem.isNotEmpty())
            return problem;
    // Each file's identity once: a batch may pair thousands of them.
    std::vector<Identity> inputIds, outputIds;
    for (const auto& input : inputs)
        inputIds.push_back (identityOf (input.file));
    for (const auto& output : outputs)
        outputIds.push_back (identityOf (output.file));
    for (size_t i = 0; i < outputs.size(); ++i)
        if (auto problem = checkOutput (i, inputIds, outputIds); problem.isNotEmpty())
            return problem;
    // A folder to be made where a file is to be written: neither could be.
    for (const auto& f : folders)
    {
        const auto folderId = identityOf (f.file);
        for (size_t i = 0; i < outputs.size(); ++i)
            if (outputIds[i] == folderId)
                return "cannot use " + describeFile (f.role, f.file) + " as a folder: it is the output "
                       + describeFile (outputs[i].role, outputs[i].file) + "; give the folder a name of its own";
    }
    keepReplaceRules (inputIds);
    return {};
}

void FilePlan::keepReplaceRules (const std::vector<Identity>& inputIds) const
{
    std::vector<ReplaceRule::Input> checkedInputs;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        ReplaceRule::Input input{ describeFile (inputs[i].role, inputs[i].file), followLinks (inputs[i].file), {} };
        // A device and inode are kept only when the identity is that of the input itself, not of a
        // missing input's ancestor.
        if (inputIds[i].below.isEmpty())
            input.checked = FileId{ inputIds[i].device, inputIds[i].inode };
        checkedInputs.push_back (input);
    }
    const std::lock_guard<std::mutex> hold (replaceRulesLock);
    for (const auto& output : outputs)
    {
        ReplaceRule rule{ describeFile (output.role, output.file), permissions.overwrite, checkedInputs };
        // Only the input that this output was declared to replace, and only with
        // --overwrite-input, is marked as replaceable.
        if (output.replaces >= 0 && permissions.overwriteInput)
            rule.inputs[(size_t) output.replaces].mayBeReplaced = true;
        replaceRules()[followLinks (output.file).getFullPathName()] = std::move (rule);
    }
}

juce::String FilePlan::checkInput (const Entry& input) const
{
    const auto name = describeFile (input.role, input.file);
    const auto s = statusOf (input.file);
    if (! s.exists)
        return "cannot read " + name + ": " + systemReason (s.error);
    if (S_ISDIR (s.info.st_mode))
        return "cannot read " + name + ": it is a folder";
    // Opening a pipe waits for a writer, and every pass reads the input again.
    if (! S_ISREG (s.info.st_mode))
        return "cannot read " + name + ": it is " + kindOf (s.info) + ", not a file";
    if (::access (input.file.getFullPathName().toRawUTF8(), R_OK) != 0)
        return "cannot read " + name + ": permission denied";
    return {};
}

juce::String FilePlan::checkFolder (const Entry& folder) const
{
    const auto name = describeFile (folder.role, folder.file);
    const auto s = statusOf (folder.file);
    if (s.exists)
    {
        if (! S_ISDIR (s.info.st_mode))
            return "cannot write into " + name + ": it is " + kindOf (s.info) + ", not a folder";
        if (! writableFolder (folder.file))
            return "cannot write into " + name + ": permission denied";
        return {};
    }
    // Created later with its missing parents: the nearest existing one must take it.
    auto parent = folder.file.getParentDirectory();
    // Walks up to the first ancestor that exists, stopping at the root, because createFolders
    // makes every missing level in one call.
    while (! parent.exists() && ! parent.isRoot())
        parent = parent.getParentDirectory();
    if (! parent.isDirectory())
        return "cannot create the folder " + name + ": " + parent.getFullPathName() + " is not a folder";
    if (! writableFolder (parent))
        return "cannot create the folder " + name + ": permission denied in " + parent.getFullPathName();
    return {};
}

bool FilePlan::insidePlannedFolder (const juce::File& folder) const
{
    // Lets an output name a folder that does not exist yet, so long as createFolders will make it.
    for (const auto& planned : folders)
        if (folder == planned.file || folder.isAChildOf (planned.file))
            return true;
    return false;
}

juce::String FilePlan::checkOutput (size_t index,
                                    const std::vector<Identity>& inputIds,
                                    const std::vector<Identity>& outputIds) const
{
    const auto& output = outputs[index];
    const auto name = describeFile (output.role, output.file);
    const auto target = followLinks (output.file);
    const auto s = statusOf (target);
    const auto& identity = outputIds[index];

    // A link that leads nowhere a file could be would be replaced by the file.
    if (target.isSymbolicLink())
        return "cannot write " + name + ": its symbolic links lead round in a circle (or too deep)";

    if (s.exists)
    {
        if (S_ISDIR (s.info.st_mode))
            return "cannot write " + name + ": it is a folder";
        if (! S_ISREG (s.info.st_mode))
            return "cannot write " + name + ": it is " + kindOf (s.info) + ", which a file would replace";
    }

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        // A clash with an input is refused unless it is the input this output replaces and
        // --overwrite-input was given.
        if (! (inputIds[i] == identity))
            continue;
        const auto input = describeFile (inputs[i].role, inputs[i].file);
        if (output.replaces != (int) i)
            return "cannot write " + name + ": it is the input " + input;
        if (! permissions.overwriteInput)
            return name + " is the input file " + input + "; give --overwrite-input to replace it";
    }

    // Only earlier outputs are compared, so each clashing pair is reported once, by its second
    // member.
    for (size_t i = 0; i < index; ++i)
        if (outputIds[i] == identity)
        {
            const auto& other = outputs[i];
            // The same role and path twice means one output was given twice; otherwise two
            // different names lead to one file.
            if (other.role == output.role && other.file == output.file)
                return "two outputs would both be written to " + name;
            return "cannot write " + name + ": it is the same file as " + other.role + " "
                   + other.file.getFullPathName();
        }

    const auto replacesOwnInput =
        output.replaces >= 0 && permissions.overwriteInput && inputIds[(size_t) output.replaces] == identity;
    // Replacing its own declared input needs only --overwrite-input, not --overwrite as well.
    if (s.exists && ! permissions.overwrite && ! replacesOwnInput)
        return name + " exists; give --overwrite (or -y) to replace it";

    // The finished file is renamed into place from beside it.
    const auto folder = target.getParentDirectory();
    if (folder.isDirectory())
    {
        // The temporary and the rename need a writable folder; an existing target must also be
        // writable itself.
        if (! writableFolder (folder) || (s.exists && ::access (target.getFullPathName().toRawUTF8(), W_OK) != 0))
            return "cannot write " + name + ": permission denied";
    }
    else if (! insidePlannedFolder (folder))
        return "cannot write " + name + ": the folder " + folder.getFullPathName() + " does not exist";
    return {};
}

bool FilePlan::createFolders (juce::String& error)
{
    for (const auto& folder : folders)
    {
        if (folder.file.isDirectory())
            continue;
        // Remember each level made, so that an unused one can go again.
        juce::Array<juce::File> missing;
        // The missing levels are listed before createDirectory makes them all, outermost first,
        // since afterwards they exist and cannot be told apart from folders that were already
        // there.
        for (auto f = folder.file; ! f.exists() && ! f.isRoot(); f = f.getParentDirectory())
            missing.insert (0, f);
        if (! folder.file.createDirectory())
        {
            error = "cannot create the folder " + folder.file.getFullPathName();
            // Stops at the first failure; folders made earlier stay recorded, and the destructor
            // removes them if they are empty.
            return false;
        }
        for (const auto& f : missing)
        {
            created.push_back (f);
            // Each folder made is also registered for removal should the run be interrupted.
            removals.push_back (std::make_unique<RemovedOnInterrupt> (f, RemovedOnInterrupt::Kind::folder));
        }
    }
    return true;
}
} // namespace render
