/*
 * Checks the theme button's fixed name, tooltip and focus settings, that a click reaches its
 * onClick handler once, that a click wired to a processor's theme flips it each time, and that its
 * icon paints where and in the colours expected. triggerClick delivers the click through the
 * message loop, so each click test pumps that loop in 5 ms slices, up to 100 times, until the
 * effect shows. Painting tests set the button's state, render it over a backdrop with paintOver
 * and compare chosen pixels with palette colours through pixelNear.
 */
#include "family/ThemeButton.h"
#include "family/FamilyLookAndFeel.h"
#include "family/FamilyPalette.h"
#include "processor/PluginProcessor.h"
#include "support/ComponentPictures.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

using orvo::test::pixelNear;

namespace
{
// The icon is 16 across, centred in the 28 × 28 button: its ring spans
// x = 6 … 22 with a 1.5 stroke, and the disc of radius 5.5 about (14, 14)
// is filled on its right half only.
struct IconPixel
{
    // Coordinates in the 28 × 28 image; marked says whether icon ink rather than the backdrop is
    // expected there.
    int x, y;
    bool marked;
};

// Probe points on the row y = 14 and the column x = 14 through the centre, in pairs that straddle
// an edge, such as 5 and 6 on either side of the ring's left stroke, so an icon moved by a pixel
// across such an edge changes the result at one of them.
const IconPixel iconPixels[] = {
    { 5, 14, false },  // left of the ring
    { 6, 14, true },   // the ring's left stroke
    { 11, 14, false }, // the empty left half
    { 17, 14, true },  // the filled right half
    { 21, 14, true },  // the ring's right stroke
    { 22, 14, false }, // right of the ring
    { 14, 6, true },   // the ring's top stroke
    { 14, 5, false },  // above the ring
};

// The state is set before painting because the colour depends on it: normal draws inkDim, while
// over and down draw ink, as the hover test expects.
juce::Image paintButton (ThemeButton& button, juce::Colour backdrop, juce::Button::ButtonState state)
{
    button.setState (state);
    return orvo::test::paintOver (button, backdrop);
}

TEST (ThemeButtonTest, IsANamedButtonThatNeverTakesTheKeyboard)
{
    ThemeButton button;
    EXPECT_EQ (button.getName(), "theme");
    EXPECT_EQ (button.getTooltip(), "Switch light / dark");
    EXPECT_FALSE (button.getWantsKeyboardFocus());
    EXPECT_FALSE (button.getMouseClickGrabsKeyboardFocus());
}

TEST (ThemeButtonTest, ClickRunsTheToggleOnce)
{
    ThemeButton button;
    int toggles = 0;
    button.onClick = [&toggles] { ++toggles; };

    button.triggerClick();
    for (int i = 0; i < 100 && toggles == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    EXPECT_EQ (toggles, 1);
}

TEST (ThemeButtonTest, WiredToTheThemeToggleEachClickFlipsTheTheme)
{
    // Points the settings home at a sandbox, so the processor's theme reads and writes no real
    // settings file.
    orvo::test::ScopedSettingsHome home;
    OrvoAudioProcessor processor;
    ThemeButton button;
    button.onClick = [&processor] { processor.theme.toggle(); };
    const auto startedDark = processor.theme.isDark();

    // Two clicks: the first must reach the opposite of the starting theme and the second must
    // bring it back, so the test holds whichever theme the processor starts with.
    for (const bool expectDark : { ! startedDark, startedDark })
    {
        button.triggerClick();
        for (int i = 0; i < 100 && processor.theme.isDark() != expectDark; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        EXPECT_EQ (processor.theme.isDark(), expectDark);
    }
}

TEST (ThemeButtonTest, IconIsSixteenAcrossAndCentred)
{
    ThemeButton button;
    button.setSize (28, 28);
    const auto light = FamilyPalette::light();
    const auto image = paintButton (button, light.background, juce::Button::buttonNormal);

    for (const auto& p : iconPixels)
    {
        // Names the probed pixel when its check fails.
        SCOPED_TRACE (juce::String (p.x) + ", " + juce::String (p.y));
        EXPECT_TRUE (pixelNear (image, p.x, p.y, p.marked ? light.inkDim : light.background, 6));
    }
}

TEST (ThemeButtonTest, HoverAndPressDrawInInk)
{
    FamilyLookAndFeel lookAndFeel;

    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        lookAndFeel.setDark (dark);
        // Read after setDark, so the expected colours follow the mode just chosen.
        const auto& p = lookAndFeel.palette;

        ThemeButton button;
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (28, 28);

        EXPECT_TRUE (pixelNear (paintButton (button, p.background, juce::Button::buttonNormal), 17, 14, p.inkDim));
        EXPECT_TRUE (pixelNear (paintButton (button, p.background, juce::Button::buttonOver), 17, 14, p.ink));
        EXPECT_TRUE (pixelNear (paintButton (button, p.background, juce::Button::buttonDown), 17, 14, p.ink));

        // Detaches the look and feel before the button goes out of scope at the end of the
        // iteration.
        button.setLookAndFeel (nullptr);
    }
}
} // namespace
