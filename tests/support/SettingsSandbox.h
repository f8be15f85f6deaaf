#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>

namespace orvo::test
{
// Per-user settings files live under the home folder. While one of these
// exists, HOME points at a fresh temporary folder, so that nothing a test
// does (a processor's construction included) reads or writes the real ones.
// Setting HOME reaches every copy of the code in the process, a loaded
// plug-in bundle too.
class ScopedSettingsHome
{
public:
    ScopedSettingsHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("orvo-settings-home-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        if (const char* home = std::getenv ("HOME"))
            previous = std::make_unique<std::string> (home);
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedSettingsHome()
    {
        if (previous != nullptr)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
        folder.deleteRecursively();
    }

    const juce::File& home() const { return folder; }

private:
    juce::File folder;
    std::unique_ptr<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedSettingsHome)
};

// Registered by the JUCE test main: the whole test program runs sandboxed.
class SettingsSandboxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { sandbox = std::make_unique<ScopedSettingsHome>(); }
    void TearDown() override { sandbox.reset(); }

private:
    std::unique_ptr<ScopedSettingsHome> sandbox;
};
} // namespace orvo::test
