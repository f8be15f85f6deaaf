#include "tools/render/cli/MasterTags.h"

namespace render
{
bool tagsForMaster (const RenderOptions& options,
                    const juce::File& input,
                    FileFormat format,
                    Tags& tags,
                    Console& console,
                    juce::String& error)
{
    if (! readTags (input, tags, error))
        return false;
    for (const auto& assignment : options.tagAssignments)
        if (! applyTagAssignment (assignment, tags, error))
        {
            error = "--tag " + error;
            return false;
        }
    if (const auto dropped = tagsNotHeld (tags, format); ! dropped.isEmpty())
    {
        juce::StringArray names;
        for (auto key : dropped)
            names.add (tagName (key));
        const auto why = format == FileFormat::aiff ? "an AIFF master holds title, artist, comment and copyright only"
                                                    : "an ISRC is written into FLAC masters only";
        console.err ("orvo-render: note: the " + names.joinIntoString (", ") + " tag" + (names.size() == 1 ? "" : "s")
                     + " of " + input.getFileName() + " left out (" + why + ")\n");
    }
    return true;
}
} // namespace render
