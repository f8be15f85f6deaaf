/*
 * Lists the names in one folder. On Linux, BSD and macOS it reads each name as raw bytes with
 * opendir and readdir, turns the UTF-8 names into juce::File entries and keeps the rest only as
 * display text. Elsewhere JUCE's own directory iterator fills the entries.
 */
#include "tools/render/io/FolderListing.h"

#include "family/OutsideText.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#endif

namespace render
{
FolderListing listFolder (const juce::File& folder)
{
    FolderListing listing;
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    const auto path = folder.getFullPathName().toStdString();
    auto* opened = ::opendir (path.c_str());
    // A folder that cannot be opened (missing, not a folder, not readable) gives an empty listing,
    // not an error.
    if (opened == nullptr)
        return listing;
    std::vector<std::string> names;
    while (const auto* entry = ::readdir (opened))
        if (std::string name = entry->d_name; name != "." && name != "..")
            names.push_back (std::move (name));
    ::closedir (opened);

    for (const auto& name : names)
    {
        if (family::isUtf8 (name.c_str()))
        {
            listing.entries.add (folder.getChildFile (family::textFromBytes (name)));
            continue;
        }
        struct stat info
        {
        };
        // The raw bytes are joined to the folder's path for stat, since such a name cannot pass
        // through juce::File; a path already ending in '/' gets no second slash.
        const auto full = path + (path.empty() || path.back() != '/' ? "/" : "") + name;
        const auto isFolder = ::stat (full.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
        listing.notText.add (folder.getChildFile (family::textFromBytes (name)).getFullPathName()
                             + (isFolder ? "/" : ""));
    }
#else
    // Elsewhere names come from the system as UTF-16, always text.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        listing.entries.add (entry.getFile());
#endif
    return listing;
}
} // namespace render
