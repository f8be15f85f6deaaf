/*
 * Checks the bypass switch and the strip that carries it. It covers the toggle's fixed text,
 * tooltip and keyless focus, its two-way link to the bypass parameter through a ButtonAttachment,
 * how it paints when on, off and hovered, and where the strip places it and how the strip fills
 * its own area. The painting tests render each component over a known opaque background and probe
 * single pixels, so the 84 × 26 pill size and the fillX, fillY probe must agree with the drawing
 * code.
 */
#include "family/BypassStrip.h"
#include "family/FamilyLookAndFeel.h"
#include "family/FamilyPalette.h"
#include "processor/PluginProcessor.h"
#include "support/ComponentPictures.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

using orvo::test::pixelNear;
using orvo::test::pixelNot;

namespace
{
// A point inside the 84 × 26 pill, left of its centred text.
constexpr int fillX = 8, fillY = 13;

// Pumps the message loop in 5 ms slices until done returns true, for at most 100 rounds, about
// half a second. It returns without failing when time runs out, so the caller's own expectation
// reports the failure.
void runMessagesUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 100 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// Counts the pixels whose channelDistance from colour is within tolerance. The area is half-open,
// so { 20, 6, 44, 14 } scans x 20 to 63 and y 6 to 19.
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += orvo::test::channelDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return count;
}

TEST (BypassToggleTest, IsAKeylessToggleCalledBypass)
{
    family::BypassToggle toggle;
    EXPECT_EQ (toggle.getButtonText(), "Bypass");
    EXPECT_TRUE (toggle.getClickingTogglesState());
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    EXPECT_FALSE (toggle.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (toggle.getTooltip().startsWith ("Bypass: plays the sound as it came in"));
}

TEST (BypassToggleTest, ClickFlipsTheAttachedParameterAndAutomationFlipsTheSwitch)
{
    orvo::test::ScopedSettingsHome home;
    OrvoAudioProcessor processor;
    auto& bypass = *processor.parameters.getParameter (ParamIds::bypass);
    family::BypassToggle toggle;
    juce::AudioProcessorValueTreeState::ButtonAttachment attachment (processor.parameters, ParamIds::bypass, toggle);

    toggle.triggerClick();
    // The click is given message-loop time to reach the parameter, while the host change below is
    // expected to move the switch with no pumping at all.
    runMessagesUntil ([&] { return bypass.getValue() > 0.5f; });
    EXPECT_GT (bypass.getValue(), 0.5f);
    EXPECT_TRUE (toggle.getToggleState());

    bypass.setValueNotifyingHost (0.0f);
    EXPECT_FALSE (toggle.getToggleState());
}

TEST (BypassToggleTest, OnIsAWarnPillWithOnAccentText)
{
    const auto light = FamilyPalette::light();
    family::BypassToggle toggle;
    toggle.setSize (84, 26);
    toggle.setToggleState (true, juce::dontSendNotification);

    const auto image = orvo::test::paintOver (toggle, light.backgroundDeep);
    EXPECT_TRUE (pixelNear (image, fillX, fillY, light.warn));
    // Row 2 at the centre column is already warn while row 0 is the background, so the pill's top
    // edge sits a little below the top of its bounds.
    EXPECT_TRUE (pixelNear (image, 42, 2, light.warn));
    EXPECT_TRUE (pixelNear (image, 42, 0, light.backgroundDeep));
    // The label's strokes are drawn in onAccent (white on red here).
    EXPECT_GT (countPixelsNear (image, { 20, 6, 44, 14 }, light.onAccent, 40), 8);
}

TEST (BypassToggleTest, OffIsAnOutlineThatBrightensOnHover)
{
    FamilyLookAndFeel lookAndFeel;
    lookAndFeel.setDark (true);
    const auto& dark = lookAndFeel.palette;

    family::BypassToggle toggle;
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setSize (84, 26);

    const auto plain = orvo::test::paintOver (toggle, dark.backgroundDeep);
    toggle.setState (juce::Button::buttonOver);
    const auto hovered = orvo::test::paintOver (toggle, dark.backgroundDeep);

    // No fill inside the pill.
    EXPECT_TRUE (pixelNear (plain, fillX, fillY, dark.backgroundDeep));
    // The left edge at x = 1 with a stroke of 1.3 covers about two thirds of pixel 1.
    EXPECT_TRUE (pixelNear (plain, 1, 13, dark.backgroundDeep.interpolatedWith (dark.line, 0.65f), 12));
    // Hover keeps the same 0.65 stroke coverage and only swaps the outline colour from line to
    // inkDim.
    EXPECT_TRUE (pixelNear (hovered, 1, 13, dark.backgroundDeep.interpolatedWith (dark.inkDim, 0.65f), 12));

    toggle.setLookAndFeel (nullptr);
}

TEST (BypassStripTest, PlacesTheSwitchTwentyFourFromTheRight)
{
    family::BypassStrip strip;
    strip.setSize (600, 46);
    // 492 is 600 − 24 − 84, putting the switch's right edge 24 pixels in from the strip's right;
    // 10 is (46 − 26) / 2, centring it vertically.
    EXPECT_EQ (strip.toggle.getBounds(), juce::Rectangle<int> (492, 10, 84, 26));
    EXPECT_TRUE (strip.toggle.isVisible());
    EXPECT_EQ (strip.toggle.getParentComponent(), &strip);
}

TEST (BypassStripTest, DeepFillWithAHairlineAndTheSwitchOnTop)
{
    FamilyLookAndFeel lookAndFeel;

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        lookAndFeel.setDark (dark);
        const auto& p = lookAndFeel.palette;

        family::BypassStrip strip;
        strip.setLookAndFeel (&lookAndFeel);
        strip.setSize (600, 46);
        strip.toggle.setToggleState (true, juce::dontSendNotification);

        // Opaque black behind: the strip must cover it entirely.
        const auto image = orvo::test::paintOver (strip, juce::Colours::black);
        // The hairline is expected as inkDim at alpha 0x40 laid over backgroundDeep, so it is
        // composed onto the strip's own fill rather than onto the black behind it.
        const auto hairline = p.backgroundDeep.overlaidWith (p.inkDim.withAlpha ((juce::uint8) 0x40));

        for (const int x : { 0, 300, 599 })
        {
            EXPECT_TRUE (pixelNear (image, x, 0, hairline));
            EXPECT_TRUE (pixelNear (image, x, 1, p.backgroundDeep));
            EXPECT_TRUE (pixelNear (image, x, 45, p.backgroundDeep));
        }

        // The hairline must differ from the plain fill by more than 4, so the row 0 checks above
        // cannot pass on the fill alone.
        EXPECT_TRUE (pixelNot (image, 300, 0, p.backgroundDeep, 4));
        // The pill's fill probe, shifted into strip coordinates, shows the child switch paints
        // over the strip.
        EXPECT_TRUE (pixelNear (image, 492 + fillX, 10 + fillY, p.warn));

        strip.setLookAndFeel (nullptr);
    }
}
} // namespace
