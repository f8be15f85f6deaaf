#pragma once

#include "tools/render/delivery/TargetSearch.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace render
{
class PluginSettings;

// What the user set that decides which advice can still help: advice never
// names a setting the user already has.
struct UserSettings
{
    float ceilingDb = -1.0f, clipDriveDb = 0.0f, releaseMs = 150.0f;
    juce::String mode;
    bool autoRelease = true, bypass = false, delta = false;
    std::optional<double> trimDb; // --trim
};

UserSettings userSettingsOf (const PluginSettings& settings, std::optional<double> trimDb);

// The plain words on why a loudness target was not reached and what would
// reach it. ceilingUsedDb: the ceiling of the last render, lower than the
// user's when the true-peak limit needed it; lufs: what that render measured.
juce::String targetShortfall (
    const TargetSearchResult& search, const UserSettings& user, float ceilingUsedDb, double lufs, int finalRenders);

// Why Delta cannot be delivered to a target or a limit; empty when it is off.
juce::String deltaRefusal (const UserSettings& user);
} // namespace render
