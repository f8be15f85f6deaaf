#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/delivery/Delivery.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/report/Report.h"

namespace render
{
// What a render must deliver, from its options: the target, the true-peak
// limit (by default the ceiling whenever a target is asked for) and the trim.
DeliveryGoal deliveryGoal (const RenderOptions& options, const PluginSettings& settings);

// The codecs a delivery checks: --codec-check's, or every one for --preview alone.
std::vector<LossyCodec> checkedCodecs (const RenderOptions& options);
// Registers --preview's folder and the encodes it will hold for these outputs.
void addPreviews (FilePlan& plan, const RenderOptions& options, const std::vector<juce::File>& outputs);

// Why output cannot hold the master of input in format (an AIFF past 4 GB),
// from the length the input's header gives; empty when it can.
juce::String plannedSizeRefusal (const juce::File& output, const OutputFormat& format, const AudioFileSource& input);

// Delta cannot be brought to a target or a limit: why, or nothing.
juce::String listenSwitchRefusal (const DeliveryGoal& goal, const PluginSettings& settings);
// What a render with Bypass or Delta on delivers, said before it starts; or nothing.
juce::String listenSwitchWarning (const DeliveryGoal& goal, const PluginSettings& settings);

// True when the user set the threshold (by --set or a saved state).
bool thresholdGiven (const RenderOptions& options);

// "IN has no measurable loudness (0.30 s; at least 0.4 s of sound is needed)".
juce::String unmeasurableInput (const juce::File& input, double seconds);

int jobsFor (const RenderOptions& options);
// No more instances than a job of this length and this many tracks can keep busy.
int usefulJobs (int requested, double seconds, int tracks);

// The hosted plug-in's name, maker and version, and where it was loaded from.
void fillPluginIdentity (Report& report, const HostedPlugin& hosted, const juce::File& bundle);

void fillDelivery (Report& report, const DeliveryGoal& goal, const DeliveryOutcome& outcome, bool written);

// "orvo-render analyze IN... [options]": measures and prints, writing nothing
// but --json; with a target or a limit, says what a render would do.
int runAnalyze (const RenderOptions& options, const juce::StringArray& positional, Console& console);

// "orvo-render album OUTDIR IN... [options]": positional holds OUTDIR and the inputs.
int runAlbum (const RenderOptions& options, const juce::StringArray& positional, Console& console);
} // namespace render
