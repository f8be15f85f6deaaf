#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Tests that build processors, editors or hosts need JUCE's message manager.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new orvo::test::SettingsSandboxEnvironment);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
