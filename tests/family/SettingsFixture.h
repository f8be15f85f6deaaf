#pragma once

#include "family/SettingsFile.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

namespace family::test
{
// Each test starts with no settings files at all, in a home of its own.
class SettingsTest : public ::testing::Test
{
protected:
    static juce::File sharedFile() { return family::sharedSettingsOptions().getDefaultFile(); }
    static juce::File siblingFile() { return family::siblingSettingsOptions().getDefaultFile(); }

    // Writes a key the way another plug-in or an earlier session would have.
    static void store (const juce::PropertiesFile::Options& options, const juce::String& key, const juce::var& value)
    {
        juce::PropertiesFile file (options);
        file.setValue (key, value);
        ASSERT_TRUE (file.save());
    }

    static juce::String stored (const juce::PropertiesFile::Options& options, const juce::String& key)
    {
        return juce::PropertiesFile (options).getValue (key, "<absent>");
    }

    static void storeRaw (const juce::File& file, const juce::String& text)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (text));
    }

    orvo::test::ScopedSettingsHome home;
};
} // namespace family::test
