#pragma once

#include "tools/render/cli/CommandLine.h"

namespace render
{
// "orvo-render batch OUTDIR IN... [options]": every
// file brought to the target on its own, several at once, each in a worker
// process of its own (console.program), so that one file's failure, even a
// crash, leaves the others alone.
int runBatch (const RenderOptions& options, const juce::StringArray& positional, Console& console);

// What a worker says of its progress, a line at a time: "0.4215 estimate 3".
juce::String progressRecord (const ProgressView& view);
// Reads a record back; false for a line that is not one.
bool readProgressRecord (const juce::String& line, ProgressView& view);
} // namespace render
