#pragma once

#include "tools/render/report/Pictures.h"
#include "tools/render/report/Report.h"

namespace render
{
// One self-contained page for a client: the verdict, the figures of input and
// output, the settings, the gain reduction and the plot (carried inline), with
// no script and nothing fetched from elsewhere.
juce::String reportAsHtml (const Report& report, const PlotData& plot);

// The plot of a render from its report and the output's level trace.
PlotData plotOf (const Report& report, const LevelTrace* outputLevels);
} // namespace render
