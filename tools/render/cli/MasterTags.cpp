#include "tools/render/cli/MasterTags.h"

namespace render
{
bool tagsForMaster (
    const RenderOptions& options, const juce::File& input, FileFormat format, Tags& tags, juce::String& error)
{
    if (! readTags (input, tags, error))
        return false;
    for (const auto& assignment : options.tagAssignments)
        if (! applyTagAssignment (assignment, tags, error))
        {
            error = "--tag " + error;
            return false;
        }
    return true;
}
} // namespace render
