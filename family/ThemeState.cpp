/*
 * Keeps one processor's theme. A pointer to its parameter tree is consulted first, and a fallback
 * read from the per-user files at seed time is used when the tree has no darkMode. toggle updates
 * both and saves the choice.
 */
#include "family/ThemeState.h"

#include "family/SettingsFile.h"

void ThemeState::seed (juce::ValueTree& parameterState)
{
    state = &parameterState;
    fallbackDark = false;

    const auto shared = family::openSettings (family::sharedSettingsOptions());
    const auto sibling = family::openSettings (family::siblingSettingsOptions());
    // The shared file's value wins. The sibling's is only the default for that lookup, and light
    // is used when neither has the key.
    fallbackDark = shared->getBoolValue (family::keys::darkMode, sibling->getBoolValue (family::keys::darkMode, false));
}

bool ThemeState::isDark() const
{
    if (state == nullptr || ! state->hasProperty (family::keys::darkMode))
        return fallbackDark;
    return (bool) state->getProperty (family::keys::darkMode);
}

void ThemeState::toggle()
{
    const bool newDark = ! isDark();

    // With no valid tree, the choice still reaches the fallback and the shared file.
    if (state != nullptr && state->isValid())
        state->setProperty (family::keys::darkMode, newDark, nullptr);

    fallbackDark = newDark;
    // Saved under the file's lock, so another instance reads it when it next seeds.
    family::writeSetting (family::sharedSettingsOptions(), family::keys::darkMode, newDark);
}

juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName, const juce::String& applicationName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.folderName = folderName;
    o.filenameSuffix = ".settings";
    o.osxLibrarySubFolder = "Application Support";
    return o;
}
