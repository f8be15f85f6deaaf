#include "tools/render/cli/BatchPlan.h"

#include "family/OutsideText.h"
#include "tools/render/io/FolderListing.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace render
{
namespace
{
bool hidden (const juce::File& file)
{
    return file.getFileName().startsWithChar ('.');
}

// Where a name leads, as the kernel resolves it; empty when it leads nowhere.
juce::String realPath (const juce::File& file)
{
    char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    const auto path = family::textFromBytes (resolved);
    std::free (resolved);
    return path;
}

bool inside (const juce::String& path, const juce::String& folder)
{
    return folder.isNotEmpty() && (path == folder || path.startsWith (folder.trimCharactersAtEnd ("/") + "/"));
}

// A walk of one folder: each file once by identity (device and inode),
// however many names lead to it, and nothing a link leads to outside the
// folder it started from. Its own names come first: links are followed only
// after the folders themselves have been walked.
class FolderWalk
{
public:
    FolderWalk (const juce::File& folder, const juce::File& outDir)
        : top (realPath (folder))
        , masters (realPath (outDir))
    {
    }

    // Audio files below a folder, by path, with no hidden file or folder on the way.
    juce::Array<juce::File> audioFilesBelow (const juce::File& folder)
    {
        for (const auto followLinks : { false, true })
        {
            foldersSeen.clear();
            visit (folder, followLinks);
        }
        std::sort (found.begin(),
                   found.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        return found;
    }

private:
    using Identity = std::pair<std::uint64_t, std::uint64_t>;

    // Where a name leads, when that is inside the walked folder (and not its OUTDIR).
    std::optional<Identity> identityInside (const juce::File& file, struct stat& info) const
    {
        const auto real = realPath (file);
        if (! inside (real, top) || ::stat (real.toRawUTF8(), &info) != 0)
            return {};
        // Masters of an earlier batch into a folder below this one are no inputs.
        if (masters != top && inside (real, masters))
            return {};
        return Identity{ (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
    }

    void visit (const juce::File& folder, bool followLinks)
    {
        struct stat info = {};
        const auto identity = identityInside (folder, info);
        if (! identity || ! S_ISDIR (info.st_mode) || ! foldersSeen.insert (*identity).second)
            return;
        // In order of their names: of two names for one file, the same one is taken every time.
        auto listing = listFolder (folder);
        auto& entries = listing.entries;
        for (const auto& name : listing.notText)
            if (! hidden (juce::File (name.trimCharactersAtEnd ("/")))
                && (name.endsWithChar ('/') || isAudioFileName (juce::File (name))))
                notText.addIfNotAlreadyThere (name);
        std::sort (entries.begin(),
                   entries.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
        for (const auto& file : entries)
        {
            if (hidden (file) || (file.isSymbolicLink() && ! followLinks))
                continue;
            if (file.isDirectory())
                visit (file, followLinks);
            else if (const auto id = identityInside (file, info);
                     id && S_ISREG (info.st_mode) && isAudioFileName (file) && filesSeen.insert (*id).second)
                found.add (file);
        }
    }

    juce::String top, masters;
    std::set<Identity> foldersSeen, filesSeen;
    juce::Array<juce::File> found;

public:
    // Files and folders whose names are not UTF-8: they cannot be rendered.
    juce::StringArray notText;
};

juce::File masterOf (const juce::File& input, const juce::File& folder, std::optional<FileFormat> format)
{
    const auto extension = format ? extensionOf (*format) : fileFormatOf (input) ? input.getFileExtension() : ".wav";
    return folder.getChildFile (input.getFileNameWithoutExtension() + extension);
}
} // namespace

bool isAudioFileName (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".wave" || extension == ".flac" || extension == ".aif"
           || extension == ".aiff";
}

juce::String extensionOf (FileFormat format)
{
    return format == FileFormat::flac ? ".flac" : format == FileFormat::aiff ? ".aiff" : ".wav";
}

std::vector<BatchFile> planBatch (const juce::StringArray& inputs,
                                  const juce::File& outDir,
                                  std::optional<FileFormat> format,
                                  const juce::File& previewFolder,
                                  juce::StringArray* namesNotText)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    std::vector<BatchFile> files;
    for (const auto& typed : inputs)
    {
        const auto given = here.getChildFile (typed);
        if (! given.isDirectory())
        {
            const auto output = masterOf (given, outDir, format);
            files.push_back ({ given, output, previewFolder, typed, {}, output.getRelativePathFrom (outDir) });
            continue;
        }
        FolderWalk walk (given, outDir);
        const auto found = walk.audioFilesBelow (given);
        if (namesNotText != nullptr)
            namesNotText->addArray (walk.notText);
        for (const auto& input : found)
        {
            const auto place = input.getParentDirectory().getRelativePathFrom (given);
            const auto below = [&] (const juce::File& top) { return place == "." ? top : top.getChildFile (place); };
            const auto preview = previewFolder == juce::File() ? juce::File() : below (previewFolder);
            const auto shownFolder = typed.endsWithChar ('/') ? typed : typed + "/";
            const auto output = masterOf (input, below (outDir), format);
            files.push_back ({ input,
                               output,
                               preview,
                               shownFolder + input.getRelativePathFrom (given),
                               {},
                               output.getRelativePathFrom (outDir) });
        }
    }
    return files;
}
} // namespace render
