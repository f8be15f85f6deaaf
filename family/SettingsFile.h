#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace family
{
// Keys of the per-user settings files and properties of the parameter tree.
namespace keys
{
constexpr const char* darkMode = "darkMode";
constexpr const char* help = "help";
constexpr const char* scale = "scale";
constexpr const char* compact = "compact";
} // namespace keys

// The file shared by the maker's plug-ins, and the sibling plug-in's own
// file that seeds the theme on first use.
juce::PropertiesFile::Options sharedSettingsOptions();
juce::PropertiesFile::Options siblingSettingsOptions();

// Opens a settings file for a single read. Nobody keeps one open: every
// access loads it afresh, so a change made elsewhere is seen next time.
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options);

// Long enough to outlast another instance's write, short enough that a stuck
// process cannot freeze the message thread; after it the write goes ahead.
constexpr int settingsLockTimeoutMs = 1000;

// Loads the file, sets one key, saves and closes, holding a lock named after
// the file so that two instances saving at once cannot lose each other's key.
void writeSetting (const juce::PropertiesFile::Options& options,
                   const juce::String& key,
                   const juce::var& value,
                   int lockTimeoutMs = settingsLockTimeoutMs);
} // namespace family
