#include "family/SettingsFile.h"

#include "family/SettingsFileCheck.h"
#include "family/ThemeState.h"

namespace
{
juce::String lockNameFor (const juce::File& file)
{
    // Lock files may sit in a folder every user shares, and are never
    // removed: one per user and settings file.
    return juce::File::createLegalFileName (file.getParentDirectory().getFileName() + "." + file.getFileName() + "."
                                            + juce::SystemStats::getLogonName() + ".lock");
}
} // namespace

namespace family
{
juce::PropertiesFile::Options sharedSettingsOptions()
{
    return ThemeState::options ("Arvelle", "Plugins");
}

juce::PropertiesFile::Options siblingSettingsOptions()
{
    return ThemeState::options ("Mirel", "Mirel");
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options)
{
    // A damaged file reads as empty: every key takes its default.
    if (findSettingsFault (options.getDefaultFile()).isNotEmpty())
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    return std::make_unique<juce::PropertiesFile> (options);
}

void writeSetting (const juce::PropertiesFile::Options& options,
                   const juce::String& key,
                   const juce::var& value,
                   int lockTimeoutMs)
{
    juce::InterProcessLock lock (lockNameFor (options.getDefaultFile()));
    const bool locked = lock.enter (lockTimeoutMs);

    // A damaged file is moved aside before a fresh one takes its place; one
    // that cannot be moved is left alone and nothing is written.
    if (setAsideIfDamaged (options.getDefaultFile()) != SettingsFileStatus::unusable)
    {
        juce::PropertiesFile file (options);
        file.setValue (key, value);
        file.saveIfNeeded();
    }

    if (locked)
        lock.exit();
}
} // namespace family
