#pragma once

#include "tools/render/cli/CommandLine.h"

namespace render
{
// "orvo-render IN --deliver PROFILE,PROFILE… OUTDIR": one master per profile,
// named <IN's name>-<profile>, from one analysis of IN and one set of the
// plug-in's instances. Every output is checked before the first is rendered.
int runDeliver (const RenderOptions& options, const juce::StringArray& positional, Console& console);
} // namespace render
