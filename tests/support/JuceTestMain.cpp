#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Tests that build processors, editors or hosts need JUCE's message manager.
int main (int argc, char** argv)
{
    // Without a display named, JUCE falls back to :0.0 and would tie the run
    // to whatever X server sits there; the tests draw without one.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv ("DISPLAY", "none:", 1);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new orvo::test::SettingsSandboxEnvironment);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
