/*
 * Checks the delta chip. A mouse down flips the delta parameter at once as one complete begin,
 * value, end gesture, and the release changes nothing. The chip shows a pointing cursor and paints
 * as a 62-wide accent chip when on and as an inkDim outline when off. The fixture reads the
 * normalised parameter value, where above 0.5 means on.
 */
#include "family/DeltaControl.h"
#include "family/FamilyLookAndFeel.h"
#include "family/FamilyPalette.h"
#include "processor/PluginProcessor.h"
#include "support/ComponentPictures.h"
#include "support/FakeMouse.h"
#include "support/GestureCounter.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

using orvo::test::mouseEventAt;
using orvo::test::pixelNear;

namespace
{
class DeltaControlTest : public ::testing::Test
{
protected:
    bool deltaOn() const { return delta.getValue() > 0.5f; }

    orvo::test::ScopedSettingsHome home; // before the processor, which reads the settings
    OrvoAudioProcessor processor;
    juce::RangedAudioParameter& delta = *processor.parameters.getParameter (ParamIds::delta);
    const FamilyPalette light = FamilyPalette::light();
};

TEST_F (DeltaControlTest, PressFlipsDeltaBeforeTheReleaseAsOneGesture)
{
    family::DeltaControl control (processor.parameters.getParameter (ParamIds::delta));
    control.setSize (62, 28);
    orvo::test::GestureLog log (delta);

    // The whole gesture is logged on the press itself, so the host sees the change before the
    // button is released.
    control.mouseDown (mouseEventAt (control, { 30.0f, 14.0f }));
    EXPECT_TRUE (deltaOn());
    EXPECT_EQ (log.joined(), "begin value end");

    // The release leaves the value on; the next press, with the log cleared, turns it off as a
    // fresh complete gesture.
    control.mouseUp (mouseEventAt (control, { 30.0f, 14.0f }));
    EXPECT_TRUE (deltaOn());

    log.clear();
    control.mouseDown (mouseEventAt (control, { 30.0f, 14.0f }));
    EXPECT_FALSE (deltaOn());
    EXPECT_EQ (log.joined(), "begin value end");
}

TEST_F (DeltaControlTest, ShowsAPointingCursor)
{
    family::DeltaControl control (processor.parameters.getParameter (ParamIds::delta));
    EXPECT_EQ (control.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST_F (DeltaControlTest, OnIsAnAccentChipSixtyTwoWide)
{
    family::DeltaControl control (processor.parameters.getParameter (ParamIds::delta));
    control.setSize (100, 28); // wider than the editor gives it: the chip stays 62 wide

    delta.setValueNotifyingHost (1.0f); // from the host, not a click
    const auto image = orvo::test::paintOver (control, light.background);

    // The chip spans x 5 to 58 and rows 3 to 24 while x 70 stays background, so it keeps its width
    // inside a 100-wide control and follows a host change without any click.
    EXPECT_TRUE (pixelNear (image, 5, 14, light.accent));
    EXPECT_TRUE (pixelNear (image, 58, 14, light.accent));
    EXPECT_TRUE (pixelNear (image, 31, 3, light.accent)); // the chip starts 3 down
    EXPECT_TRUE (pixelNear (image, 31, 2, light.background));
    EXPECT_TRUE (pixelNear (image, 31, 24, light.accent)); // and is 22 high
    EXPECT_TRUE (pixelNear (image, 31, 25, light.background));
    EXPECT_TRUE (pixelNear (image, 70, 14, light.background));
}

TEST_F (DeltaControlTest, OffIsAnInkDimOutline)
{
    FamilyLookAndFeel lookAndFeel;
    lookAndFeel.setDark (true);
    const auto& dark = lookAndFeel.palette;

    family::DeltaControl control (processor.parameters.getParameter (ParamIds::delta));
    control.setLookAndFeel (&lookAndFeel);
    control.setSize (62, 28);

    const auto image = orvo::test::paintOver (control, dark.background);
    // The interior at x 5 shows only the background, so there is no fill when off.
    EXPECT_TRUE (pixelNear (image, 5, 14, dark.background));
    // The top stroke is 1.2 thick about y = 3.75: it covers most of row 3.
    EXPECT_TRUE (pixelNear (image, 31, 3, dark.background.interpolatedWith (dark.inkDim, 0.85f), 12));

    control.setLookAndFeel (nullptr);
}
} // namespace
