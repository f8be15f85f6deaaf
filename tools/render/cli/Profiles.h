#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/report/Report.h"

namespace render
{
// A delivery in one word: what a platform or a medium asks of a master, as
// published by the bodies and services that set them (figures as of this
// writing). What a profile leaves open follows the user's options and the
// input, as without one.
struct DeliveryProfile
{
    const char* name;        // "streaming", as --profile takes it
    const char* description; // "streaming services", for the list
    std::optional<double> targetLufs, maxTruePeakDb;
    std::optional<WordLength> word;
    std::optional<double> rate; // Hz
    std::vector<LossyCodec> codecs;
};

const std::vector<DeliveryProfile>& deliveryProfiles();
const DeliveryProfile* profileNamed (const juce::String& name);
// "streaming, loud-streaming, cd, ebu-r128, atsc-a85 and podcast".
juce::String profileNames();

// Fills in what the profile sets and the user did not give: the user's own
// options override a profile.
void applyProfile (const DeliveryProfile& profile, RenderOptions& options);

// Names the profile the options give (if any) in a report.
void noteProfile (const RenderOptions& options, Report& report);

// `orvo-render profiles`: every profile with its figures.
juce::String describeProfiles();
} // namespace render
