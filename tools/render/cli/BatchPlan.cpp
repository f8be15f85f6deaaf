#include "tools/render/cli/BatchPlan.h"

#include <algorithm>

namespace render
{
namespace
{
bool hidden (const juce::File& file)
{
    return file.getFileName().startsWithChar ('.');
}

// Audio files below a folder, by path, with no hidden file or folder on the way.
juce::Array<juce::File> audioFilesBelow (const juce::File& folder, const juce::File& outDir)
{
    juce::Array<juce::File> found;
    // A link back up the tree (to the folder itself, or above) is not walked
    // round and round.
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
    {
        const auto& file = entry.getFile();
        // Masters of an earlier batch into a folder below this one are no inputs.
        if (! isAudioFileName (file) || (outDir.isAChildOf (folder) && file.isAChildOf (outDir)))
            continue;
        auto shown = true;
        for (auto f = file; f != folder && shown; f = f.getParentDirectory())
            shown = ! hidden (f);
        if (shown)
            found.add (file);
    }
    std::sort (found.begin(),
               found.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });
    return found;
}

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

std::vector<BatchFile>
    planBatch (const juce::StringArray& inputs, const juce::File& outDir, std::optional<FileFormat> format)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    std::vector<BatchFile> files;
    for (const auto& typed : inputs)
    {
        const auto given = here.getChildFile (typed);
        if (! given.isDirectory())
        {
            files.push_back ({ given, masterOf (given, outDir, format), typed });
            continue;
        }
        for (const auto& input : audioFilesBelow (given, outDir))
        {
            const auto place = input.getParentDirectory().getRelativePathFrom (given);
            const auto folder = place == "." ? outDir : outDir.getChildFile (place);
            const auto shownFolder = typed.endsWithChar ('/') ? typed : typed + "/";
            files.push_back (
                { input, masterOf (input, folder, format), shownFolder + input.getRelativePathFrom (given) });
        }
    }
    return files;
}
} // namespace render
