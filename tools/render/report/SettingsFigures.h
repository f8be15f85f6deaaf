#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace render
{
class PluginSettings;

// One setting of a render, for the text report and for JSON.
struct SettingFigure
{
    juce::String id;   // "threshold"
    juce::String key;  // "thresholdDb": the ID with its unit, for JSON
    juce::var value;   // -4.8, "Clean", true
    juce::String text; // "threshold -4.8 dB", as the plug-in shows it
};

// Every parameter of the plug-in: the ones that shape the sound, then Bypass
// and Delta (in the text only when on, as they change what is heard entirely).
std::vector<SettingFigure> describeSettings (const PluginSettings& settings);

juce::String settingsText (const std::vector<SettingFigure>& settings);
// An object of the figures by key: {"thresholdDb": -4.8, "mode": "Clean", ...}.
juce::var settingsJson (const std::vector<SettingFigure>& settings);
} // namespace render
