#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/io/Tags.h"

namespace render
{
// The tags a master gets: its input's, with every --tag applied in order.
// False with a message when the input's tags cannot be read.
bool tagsForMaster (
    const RenderOptions& options, const juce::File& input, FileFormat format, Tags& tags, juce::String& error);
} // namespace render
