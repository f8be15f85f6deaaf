#pragma once

#include <juce_core/juce_core.h>

namespace render
{
// Rates at which the info mode reports the latency.
constexpr double infoSampleRates[] = { 44100.0, 48000.0, 96000.0 };

// What a host sees when it scans and loads the bundle: identity, the
// factory's classes with their IDs, buses, latency per rate, programs and
// parameters. False with a message when the bundle cannot be loaded.
bool describeHostView (const juce::File& bundle, juce::String& text, juce::String& error);
} // namespace render
