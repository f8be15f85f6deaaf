#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bundlehost
{
// Opens the plug-in's editor in a window of its own, lets it paint, and
// writes what the window shows as a PNG. Windows only: elsewhere it says so
// in error and returns false.
bool writeEditorPicture (juce::AudioPluginInstance& plugin, const juce::File& out, juce::String& error);
} // namespace bundlehost
