/*
 * Checks SegmentedControl, a row of labelled segments bound to a choice parameter in the
 * processor's parameter tree. It tests where the selected chip is painted, how a press and release
 * become one parameter change, and how hover and the look-and-feel alter the paint. The fixture
 * supplies a settings sandbox and a processor, a helper that moves a parameter as host automation
 * would, and the light palette, whose background is the backdrop for painted images. Pixel checks
 * use small tolerances because chip edges fall between pixels.
 */
#include "family/SegmentedControl.h"
#include "family/FamilyLookAndFeel.h"
#include "family/FamilyPalette.h"
#include "processor/PluginProcessor.h"
#include "support/ComponentPictures.h"
#include "support/FakeMouse.h"
#include "support/GestureCounter.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

#include <cmath>

using orvo::test::mouseEventAt;
using orvo::test::pixelNear;
using orvo::test::pixelNot;

namespace
{
// The label counts fix the segment widths used in the geometry cases below.
const juce::StringArray modeLabels{ "Clean", "Punch", "Loud" };
const juce::StringArray clipModeLabels{ "Soft", "Hard" };

// Counts every differing pixel with no tolerance. b must be at least as large as a, which holds
// because both images come from one control at one size.
int countDifferingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

class SegmentedControlTest : public ::testing::Test
{
protected:
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    int choiceIndex (const char* id)
    {
        // A choice parameter's raw value is its index held as a float; rounding gives the index
        // back.
        return juce::roundToInt (processor.parameters.getRawParameterValue (id)->load());
    }

    // Sets a choice parameter the way the host's automation does.
    void automate (const char* id, int index)
    {
        auto& p = parameter (id);
        // The index is normalised first, since setValueNotifyingHost takes a 0..1 value.
        p.setValueNotifyingHost (p.convertTo0to1 ((float) index));
    }

    // A press and a release at the same point with no drag between them. SegmentedControl is
    // passed here as a SegmentedSwitch.
    static void click (SegmentedSwitch& s, float x, float y)
    {
        s.mouseDown (mouseEventAt (s, { x, y }));
        s.mouseUp (mouseEventAt (s, { x, y }));
    }

    orvo::test::ScopedSettingsHome home; // before the processor, which reads the settings
    OrvoAudioProcessor processor;
    const FamilyPalette light = FamilyPalette::light();
    const juce::Colour backdrop = light.background;
};

// Where a chip must be, worked out by hand from the control's size: the
// track is inset by 1, each segment is (W - 2) / n wide, each chip is 4
// smaller than its segment and starts 3 in.
struct ChipCase
{
    const char* parameterID;
    int width, height, index;
    float left, right, top, bottom;
};

// Mode at width 210 has segments of 208/3 ≈ 69.333 and chips of 65.333. Chip 1's left edge is 1 +
// 69.333 + 2 = 72.333. Clip mode at width 76 has 37-wide segments and 33-wide chips, and chip 1
// starts at 1 + 37 + 2 = 40. Top and bottom are 3 in from the control's edges.
const ChipCase chipCases[] = {
    { "mode", 210, 28, 0, 3.0f, 3.0f + 65.333f, 3.0f, 25.0f },
    { "mode", 210, 28, 1, 72.333f, 72.333f + 65.333f, 3.0f, 25.0f },
    { "mode", 210, 28, 2, 141.667f, 141.667f + 65.333f, 3.0f, 25.0f },
    { "clipmode", 76, 26, 0, 3.0f, 36.0f, 3.0f, 23.0f },
    { "clipmode", 76, 26, 1, 40.0f, 73.0f, 3.0f, 23.0f },
};

TEST_F (SegmentedControlTest, SelectedChipSitsWhereTheGeometrySays)
{
    for (const auto& c : chipCases)
    {
        SCOPED_TRACE (juce::String (c.parameterID) + " index " + juce::String (c.index));

        const auto isMode = juce::String (c.parameterID) == "mode";
        SegmentedControl control (processor.parameters, c.parameterID, isMode ? modeLabels : clipModeLabels);
        control.setSize (c.width, c.height);
        // The control is new, but the parameter belongs to the shared processor, so the value is
        // set here and reset to 0 at the end of the loop.
        automate (c.parameterID, c.index);
        ASSERT_EQ (control.getSelected(), c.index);

        const auto image = orvo::test::paintOver (control, backdrop);
        const auto midY = juce::roundToInt ((c.top + c.bottom) * 0.5f);
        const auto midX = juce::roundToInt ((c.left + c.right) * 0.5f);
        // The pixel the left edge falls in: for 72.333 that is pixel 72, which the chip covers
        // only partly.
        const auto leftPixel = (int) std::floor (c.left);

        // Just inside each edge the chip is solid; just outside it is not.
        EXPECT_TRUE (pixelNear (image, (int) std::ceil (c.left) + 1, midY, light.raised));
        EXPECT_TRUE (pixelNear (image, (int) std::floor (c.right) - 2, midY, light.raised));
        EXPECT_TRUE (pixelNot (image, leftPixel - 1, midY, light.raised));
        EXPECT_TRUE (pixelNot (image, (int) std::ceil (c.right), midY, light.raised));
        EXPECT_TRUE (pixelNear (image, midX, (int) c.top, light.raised));
        EXPECT_TRUE (pixelNear (image, midX, (int) c.bottom - 1, light.raised));
        EXPECT_TRUE (pixelNot (image, midX, (int) c.top - 1, light.raised));
        EXPECT_TRUE (pixelNot (image, midX, (int) c.bottom, light.raised));

        // An edge that falls between pixels covers its pixel only in part:
        // segment widths are not rounded to whole pixels.
        if (c.left - (float) leftPixel > 0.2f)
        {
            // Reached only for the fractional edges 72.333 and 141.667, since chip 0 starts at
            // exactly 3. The partly covered pixel must differ from the chip colour yet be brighter
            // than its outside neighbour.
            EXPECT_TRUE (pixelNot (image, leftPixel, midY, light.raised, 4));
            EXPECT_GT (image.getPixelAt (leftPixel, midY).getBrightness(),
                       image.getPixelAt (leftPixel - 1, midY).getBrightness());
        }

        // Resets the shared parameter so that the next case starts from index 0.
        automate (c.parameterID, 0);
    }
}

TEST_F (SegmentedControlTest, ClickAtOneHundredOfTwoHundredTenPicksTheMiddle)
{
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    control.setSize (210, 28);

    // By the geometry above, (100 − 1)/69.333 ≈ 1.43, so x = 100 falls in segment 1.
    click (control, 100.0f, 14.0f);

    EXPECT_EQ (choiceIndex (ParamIds::mode), 1);
    EXPECT_EQ (control.getSelected(), 1);
}

TEST_F (SegmentedControlTest, ReleasePointDecidesThePick)
{
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    control.setSize (210, 28);
    // The log is compared as joined text: empty means no gesture reached the parameter, and a
    // single pick reads "begin value end".
    orvo::test::GestureLog log (parameter (ParamIds::mode));

    // Pressed inside, released just outside on each side: nothing is picked.
    for (auto release : { juce::Point<float>{ 150.0f, -1.0f },
                          juce::Point<float>{ 150.0f, 28.0f },
                          juce::Point<float>{ -1.0f, 14.0f },
                          juce::Point<float>{ 210.0f, 14.0f } })
    {
        control.mouseDown (mouseEventAt (control, { 30.0f, 14.0f }));
        // Each release lies one pixel outside the 210 × 28 bounds, so pressing alone picks nothing
        // and no gesture starts.
        control.mouseUp (mouseEventAt (control, release));
    }

    EXPECT_EQ (choiceIndex (ParamIds::mode), 0);
    EXPECT_EQ (log.joined(), "");

    // Pressed on the first segment, dragged out and back in, released on the last.
    control.mouseDown (mouseEventAt (control, { 30.0f, 14.0f }));
    // (209, 27) is the last pixel inside the bounds and lies in the last segment, so the release
    // point, not the press on segment 0, sets index 2.
    control.mouseUp (mouseEventAt (control, { 209.0f, 27.0f }));
    EXPECT_EQ (choiceIndex (ParamIds::mode), 2);
}

TEST_F (SegmentedControlTest, PickIsOneCompleteGesture)
{
    SegmentedControl control (processor.parameters, ParamIds::clipMode, clipModeLabels);
    control.setSize (76, 26);
    orvo::test::GestureLog log (parameter (ParamIds::clipMode));

    // At width 76 the segments split at 1 + 37 = 38, so x = 60 is segment 1 and x = 10 is segment
    // 0. Each click must be a whole gesture.
    click (control, 60.0f, 13.0f);
    EXPECT_EQ (log.joined(), "begin value end");
    EXPECT_EQ (choiceIndex (ParamIds::clipMode), 1);

    log.clear();
    click (control, 10.0f, 13.0f);
    EXPECT_EQ (log.joined(), "begin value end");
    EXPECT_EQ (choiceIndex (ParamIds::clipMode), 0);
}

TEST_F (SegmentedControlTest, SelectionFollowsTheParameterOnly)
{
    struct PickRecorder : SegmentedControl
    {
        using SegmentedControl::SegmentedControl;
        // Does not call the base, so the pick is recorded but never reaches the parameter.
        void userPicked (int index) override { picked.add (index); }
        juce::Array<int> picked;
    };

    // A pick that never reaches the parameter leaves the chip where it is.
    PickRecorder recorder (processor.parameters, ParamIds::mode, modeLabels);
    recorder.setSize (210, 28);
    click (recorder, 180.0f, 14.0f);
    EXPECT_EQ (recorder.picked, juce::Array<int>{ 2 });
    // A click alone does not move the chip; only a change of the parameter does.
    EXPECT_EQ (recorder.getSelected(), 0);

    // Automation moves it without any click, both ways.
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    // Both controls follow the shared parameter, including the recorder whose own pick was
    // dropped.
    automate (ParamIds::mode, 2);
    EXPECT_EQ (control.getSelected(), 2);
    EXPECT_EQ (recorder.getSelected(), 2);
    automate (ParamIds::mode, 1);
    EXPECT_EQ (control.getSelected(), 1);
}

TEST_F (SegmentedControlTest, StartsOnTheParameterValueAndClampsToItsSegments)
{
    // Set before construction, so the control must read the value when it starts rather than wait
    // for a change.
    automate (ParamIds::mode, 2);
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    EXPECT_EQ (control.getSelected(), 2);

    // Fewer segments than choices: a value beyond the last selects the last.
    SegmentedControl twoSegments (processor.parameters, ParamIds::mode, { "A", "B" });
    // With two labels, index 2 lies beyond the last segment and clamps to 1.
    EXPECT_EQ (twoSegments.getSelected(), 1);
}

TEST_F (SegmentedControlTest, HoverTintsOnlyAnUnselectedSegment)
{
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    control.setSize (210, 28);
    const int probeX = 105, probeY = 5; // inside the middle chip, clear of its label

    // The idle pixel is the track over the backdrop; the expected hover colour below is derived
    // from it instead of being hard-coded.
    const auto idle = orvo::test::paintOver (control, backdrop).getPixelAt (probeX, probeY);

    control.mouseMove (mouseEventAt (control, { 100.0f, 14.0f }));
    EXPECT_EQ (control.getHover(), 1);
    // The hover tint is raised at alpha 0x8C laid over the idle pixel.
    EXPECT_TRUE (pixelNear (orvo::test::paintOver (control, backdrop),
                            probeX,
                            probeY,
                            idle.overlaidWith (light.raised.withAlpha ((juce::uint8) 0x8C))));

    // Once selected, the same segment shows the solid chip, and hovering it
    // changes nothing at all (its label included).
    automate (ParamIds::mode, 1);
    const auto selectedAndHovered = orvo::test::paintOver (control, backdrop);
    EXPECT_TRUE (pixelNear (selectedAndHovered, probeX, probeY, light.raised));

    control.mouseExit (mouseEventAt (control, { 300.0f, 14.0f }));
    EXPECT_EQ (control.getHover(), -1);
    // mouseExit at x = 300, beyond the 210 width, clears the hover. Once the segment is selected,
    // no pixel may differ between hovered and unhovered.
    EXPECT_EQ (countDifferingPixels (selectedAndHovered, orvo::test::paintOver (control, backdrop)), 0);
}

TEST_F (SegmentedControlTest, PaintsWithTheDarkPaletteOfItsLookAndFeel)
{
    FamilyLookAndFeel lookAndFeel;
    // The dark flag is held by the look-and-feel, so the control must take its palette from there.
    lookAndFeel.setDark (true);
    const auto dark = FamilyPalette::dark();

    SegmentedControl control (processor.parameters, ParamIds::clipMode, clipModeLabels);
    control.setLookAndFeel (&lookAndFeel);
    control.setSize (76, 26);
    automate (ParamIds::clipMode, 1);

    const auto image = orvo::test::paintOver (control, dark.background);
    // (56, 5) lies in chip 1, which spans 40..73 across and 3..23 down, so it shows dark.raised.
    EXPECT_TRUE (pixelNear (image, 56, 5, dark.raised));
    // The unselected segment shows only the track: well at 0x73 over the backdrop.
    EXPECT_TRUE (pixelNear (image, 19, 5, dark.background.overlaidWith (dark.well.withAlpha ((juce::uint8) 0x73)), 3));

    // Detaches the look-and-feel from the control before both leave scope.
    control.setLookAndFeel (nullptr);
}

TEST_F (SegmentedControlTest, ZeroWidthOrNoLabelsStayCalm)
{
    SegmentedControl control (processor.parameters, ParamIds::mode, modeLabels);
    // Even at zero width, x = 0 must map to segment 0 without failing.
    control.setSize (0, 28);
    control.mouseMove (mouseEventAt (control, { 0.0f, 5.0f }));
    EXPECT_EQ (control.getHover(), 0);

    // A switch with no labels has nothing to hover or pick: hover stays -1, the selection stays 0,
    // and painting must still complete.
    SegmentedSwitch empty{ juce::StringArray() };
    empty.setSize (40, 20);
    empty.mouseMove (mouseEventAt (empty, { 10.0f, 5.0f }));
    click (empty, 10.0f, 5.0f);
    EXPECT_EQ (empty.getHover(), -1);
    EXPECT_EQ (empty.getSelected(), 0);
    orvo::test::paintOver (empty, backdrop);
}

TEST_F (SegmentedControlTest, UnknownParameterLeavesAnInertControl)
{
    // An id missing from the tree leaves the control unbound, so a click picks nothing and the
    // mode parameter stays at 0.
    SegmentedControl control (processor.parameters, "nosuchparameter", modeLabels);
    control.setSize (210, 28);
    click (control, 180.0f, 14.0f);
    EXPECT_EQ (control.getSelected(), 0);
    EXPECT_EQ (choiceIndex (ParamIds::mode), 0);
}
} // namespace
