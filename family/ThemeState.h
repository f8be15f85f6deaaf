#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The theme of one processor: its tree's "darkMode" when the tree has one
// (a toggle here, or a restored project), else the per-user default read
// when the processor was created.
class ThemeState
{
public:
    // Points at the parameter tree's state and reads the per-user default:
    // the shared file's choice, else the sibling plug-in's, else light.
    void seed (juce::ValueTree& parameterState);

    bool isDark() const;

    // Flips the theme for this instance and makes it the per-user default.
    void toggle();

    // Options of a settings file in the per-user application-support folder.
    static juce::PropertiesFile::Options options (const juce::String& folderName, const juce::String& applicationName);

    juce::ValueTree* state = nullptr;
    bool fallbackDark = false;
};
