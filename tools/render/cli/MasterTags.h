#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/io/Tags.h"

namespace render
{
// The tags a master gets: its input's, with every --tag applied in order.
// What reading cut or left out is said on the console as a warning, unless
// --tag gave that tag. False with a message when the input's tags cannot be read.
bool tagsForMaster (const RenderOptions& options,
                    const juce::File& input,
                    FileFormat format,
                    Tags& tags,
                    Console& console,
                    juce::String& error);
} // namespace render
