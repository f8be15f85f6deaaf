/*
 * Paints a component into an image over a solid backdrop and compares its pixels with expected
 * colours. The distance between two colours is the largest difference over red, green, blue and
 * alpha. pixelNear passes within the tolerance, pixelNot only beyond it, and each failure names
 * the pixel and both colours.
 */
#include "support/ComponentPictures.h"

#include <algorithm>
#include <cstdlib>

namespace orvo::test
{
juce::Image paintOver (juce::Component& component, juce::Colour backdrop)
{
    // Each side is at least one pixel, so a component not yet given a size still yields an image.
    juce::Image image (juce::Image::ARGB,
                       std::max (component.getWidth(), 1),
                       std::max (component.getHeight(), 1),
                       true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    component.paintEntireComponent (g, true);
    return image;
}

int channelDistance (juce::Colour a, juce::Colour b)
{
    // The worst channel, not the sum: (10, 20, 30, 255) against (14, 18, 30, 255) gives 4.
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}

static juce::String describe (juce::Colour c)
{
    return "0x" + c.toDisplayString (true);
}

::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
{
    const auto actual = image.getPixelAt (x, y);

    if (channelDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual) << ", expected "
                                         << describe (expected) << " within " << tolerance;
}

::testing::AssertionResult pixelNot (const juce::Image& image, int x, int y, juce::Colour unexpected, int tolerance)
{
    const auto actual = image.getPixelAt (x, y);

    if (channelDistance (actual, unexpected) > tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                         << ", expected anything but " << describe (unexpected);
}
} // namespace orvo::test
