#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/io/Tags.h"

namespace render
{
// The tags a master gets: its input's, with every --tag applied in order.
// Tags the output's format has no place for are named in a note on the
// console. False with a message when the input's tags cannot be read.
bool tagsForMaster (const RenderOptions& options,
                    const juce::File& input,
                    FileFormat format,
                    Tags& tags,
                    Console& console,
                    juce::String& error);
} // namespace render
