#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Headless pictures of components and the pixel checks made on them.
namespace orvo::test
{
// The component and its children painted over an opaque backdrop, as they
// would look on screen; needs no display.
juce::Image paintOver (juce::Component& component, juce::Colour backdrop);

// The largest difference between the two colours in any of the four channels.
int channelDistance (juce::Colour a, juce::Colour b);

// Passes when the pixel at (x, y) is within tolerance of expected in every
// channel; the message names both colours.
::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2);

// Passes when the pixel at (x, y) differs from unexpected by more than tolerance.
::testing::AssertionResult
    pixelNot (const juce::Image& image, int x, int y, juce::Colour unexpected, int tolerance = 8);
} // namespace orvo::test
