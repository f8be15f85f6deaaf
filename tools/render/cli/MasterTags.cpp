/*
 * Builds a master's tags from its input's tags, applies each --tag in the order given, and prints
 * any reading warning on the console unless a --tag set that tag. It returns false with a message
 * when the input's tags cannot be read or a --tag is refused.
 */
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
    std::vector<TagKey> given;
    for (const auto& assignment : options.tagAssignments)
    {
        if (! applyTagAssignment (assignment, tags, error))
        {
            error = "--tag " + error;
            return false;
        }
        // Only an assignment whose key names a known tag counts as given, so only its warning is
        // silenced below.
        if (const auto key = tagNamed (assignment.upToFirstOccurrenceOf ("=", false, false)))
            given.push_back (*key);
    }
    // A tag given with --tag replaces what was wrong with the input's.
    for (const auto& [key, warning] : tags.warnings)
        if (std::find (given.begin(), given.end(), key) == given.end())
            console.err ("orvo-render: warning: " + warning + "\n");
    // Each warning has now been printed or covered by a --tag, so none is left on the tags for the
    // caller.
    tags.warnings.clear();
    return true;
}
} // namespace render
