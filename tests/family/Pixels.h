/*
 * Shared test helpers that compare colours channel by channel within a tolerance, rebuild a colour
 * with a given alpha byte, and make cleared ARGB images or snapshots of a component at scale 1.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace family::test
{
// True when every channel of a and b differs by at most tolerance.
inline ::testing::AssertionResult coloursNear (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    // Each byte is widened to int before subtracting, so 3 − 5 gives a difference of 2 rather than
    // a wrapped value.
    const auto diff = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y); };
    if (diff (a.getAlpha(), b.getAlpha()) <= tolerance && diff (a.getRed(), b.getRed()) <= tolerance
        && diff (a.getGreen(), b.getGreen()) <= tolerance && diff (a.getBlue(), b.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.toDisplayString (true) << " is not near " << b.toDisplayString (true);
}

inline juce::Colour withAlphaByte (juce::Colour c, juce::uint8 alpha)
{
    return juce::Colour (c.getRed(), c.getGreen(), c.getBlue(), alpha);
}

inline juce::Image blankImage (int width, int height)
{
    // The last argument clears the image, so every pixel starts fully transparent.
    return juce::Image (juce::Image::ARGB, width, height, true);
}

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
} // namespace family::test
