#pragma once

#include <juce_core/juce_core.h>

namespace bundlehost
{
// The module inside a VST3 bundle for the platform this host runs on.
juce::File moduleFileOf (const juce::File& bundle);

// Opens the module as a host does and adds one "key: value" line per field
// of the factory and of every class it publishes (class IDs as 32 hex
// digits). False, with the reason in error, when the module cannot be opened.
bool describeFactory (const juce::File& bundle, juce::StringArray& lines, juce::String& error);
} // namespace bundlehost
