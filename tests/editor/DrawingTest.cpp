#include "EditorFixture.h"

#include "editor/EditorDrawing.h"

using namespace editortest;

namespace
{
// Every drawing check runs in both themes.
class EditorDrawing : public EditorTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        processor.parameters.state.setProperty ("darkMode", GetParam(), nullptr);
        open();
        ASSERT_EQ (Probe::lookAndFeelDark (ed()), GetParam());
    }

    const FamilyPalette& pal() { return Probe::palette (ed()); }

    void pressOn (juce::Component& c)
    {
        Probe::hold (ed(), &c);
        Probe::tick (ed());
    }
};

// Columns in box whose pixels stand out from the box's own background (its
// rightmost column): the horizontal extent of what is drawn there.
juce::Range<int> inkedColumns (const juce::Image& image, juce::Rectangle<int> box, int threshold = 60)
{
    int first = -1;
    int last = -1;
    for (int y = box.getY(); y < box.getBottom(); ++y)
    {
        const auto background = image.getPixelAt (box.getRight() - 1, y);
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            if (colourDistance (image.getPixelAt (x, y), background) > threshold)
            {
                first = first < 0 ? x : std::min (first, x);
                last = std::max (last, x);
            }
        }
    }
    return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
}

int countNear (const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

void expectTextWidth (const juce::Image& image, juce::Rectangle<int> box, const juce::String& text, float height)
{
    const auto inked = inkedColumns (image, box);
    const float expected = editorDrawing::textWidth (familyFont (height, true), text);
    EXPECT_EQ (inked.getStart() - box.getX() < 4, true) << text << " starts at the box's left";
    EXPECT_NEAR ((float) inked.getLength(), expected, 3.0f) << text;
}
} // namespace

TEST_P (EditorDrawing, ReadoutsShowDashesBeforeAudio)
{
    const auto image = render (ed());

    // Loudness row: y0 = 406 + 10, columns of (626 + 138 + 16) / 4 = 195 from x = 40.
    expectTextWidth (image, { 40, 430, 195, 22 }, "--", 17.0f);
    expectTextWidth (image, { 235, 430, 195, 22 }, "-- LUFS", 17.0f);
    expectTextWidth (image, { 430, 430, 195, 22 }, "-- LUFS", 17.0f);
    expectTextWidth (image, { 625, 430, 195, 22 }, "-- LUFS", 17.0f);

    // The level meters read "--" at silence.
    const float dashes = editorDrawing::textWidth (familyFont (11.5f, true), "--");
    EXPECT_NEAR ((float) inkedColumns (image, { 676, 74, 36, 14 }).getLength(), dashes, 3.0f);
}

TEST_P (EditorDrawing, ReadoutsShowMeasuredValues)
{
    processor.getMeters().setLoudness (-14.2f, orvo::Loudness::noValue, -9.0f);
    processor.getMeters().setOutPeakMaxDb (-1.04f);
    const auto image = render (ed());

    expectTextWidth (image, { 40, 430, 195, 22 }, "-1.0 dB", 17.0f);
    expectTextWidth (image, { 235, 430, 195, 22 }, "-14.2 LUFS", 17.0f);
    expectTextWidth (image, { 430, 430, 195, 22 }, "-- LUFS", 17.0f);
    expectTextWidth (image, { 625, 430, 195, 22 }, "-9.0 LUFS", 17.0f);
}

TEST_P (EditorDrawing, CompactReadoutsStackInThreeRows)
{
    processor.parameters.state.setProperty ("compact", true, nullptr);
    open();
    processor.getMeters().setLoudness (orvo::Loudness::noValue, -8.5f, orvo::Loudness::noValue);
    const auto image = render (ed());

    // Rows of 126 / 3 = 42 pixels from (306, 64), the value 12 below each caption.
    expectTextWidth (image, { 306, 76, 122, 22 }, "-- LUFS", 16.0f);
    expectTextWidth (image, { 306, 118, 122, 22 }, "-8.5 LUFS", 16.0f);
    expectTextWidth (image, { 306, 160, 122, 22 }, "-- LUFS", 16.0f);
}

TEST_P (EditorDrawing, MeterBarsAndHoldMarks)
{
    auto& out = Probe::outMeter (ed());
    out.level[0] = -18.0f; // half of the 36 dB scale
    out.level[1] = -9.0f;  // three quarters
    out.hold[0] = out.hold[1] = -6.0f;
    auto& clip = Probe::clipMeter (ed());
    clip.level[0] = 6.0f; // half of the 12 dB scale, from the top
    clip.hold[0] = 9.0f;
    const auto image = render (ed());
    const auto& p = pal();

    // OUT at x = 682 + 114, bars 11 wide at 796 and 809; track from y = 92, 298 high.
    EXPECT_TRUE (near (image.getPixelAt (801, 300), p.accent));
    EXPECT_TRUE (near (image.getPixelAt (801, 245), p.accent));
    EXPECT_FALSE (near (image.getPixelAt (801, 236), p.accent, 20));
    EXPECT_TRUE (near (image.getPixelAt (814, 200), p.accent));
    EXPECT_FALSE (near (image.getPixelAt (814, 160), p.accent, 20));
    // Hold mark at -6 dB: 2 pixels from y = 390 - 248.3 - 1.
    EXPECT_TRUE (near (image.getPixelAt (801, 141), p.ink, 12));
    EXPECT_TRUE (near (image.getPixelAt (814, 141), p.ink, 12));

    // CLIP at x = 720, one bar growing down to y = 92 + 149.
    EXPECT_TRUE (near (image.getPixelAt (730, 150), p.warn));
    EXPECT_TRUE (near (image.getPixelAt (730, 239), p.warn));
    EXPECT_FALSE (near (image.getPixelAt (730, 260), p.warn, 20));
    // Hold at 9 dB: 92 + 223.5 - 1.
    EXPECT_TRUE (near (image.getPixelAt (730, 315), p.ink, 12));
}

TEST_P (EditorDrawing, MeterScaleTicks)
{
    const auto image = render (ed());

    // Rows where a tick covers most of the pixel, at the meter's left edge.
    const struct
    {
        int x;
        int row;
    } ticks[] = {
        { 682, 191 }, // IN, -12 dB: 390 - 24/36 * 298 = 191.3
        { 682, 291 }, // IN, -24 dB: 290.7
        { 720, 241 }, // CLIP, 6 dB: 92 + 149
        { 758, 142 }, // LIMIT, 3 dB: 141.7
        { 758, 191 }, // LIMIT, 6 dB: 191.3
        { 758, 291 }, // LIMIT, 12 dB: 290.7
        { 796, 191 }, // OUT, -12 dB
    };

    for (const auto& t : ticks)
    {
        const auto tick = image.getPixelAt (t.x + 1, t.row);
        const auto track = image.getPixelAt (t.x + 1, t.row + 4);
        const auto beside = image.getPixelAt (t.x + 8, t.row);
        EXPECT_GT (colourDistance (tick, track), 15) << t.x << ", " << t.row;
        EXPECT_LE (colourDistance (beside, track), 3) << t.x << ", " << t.row;
    }
}

TEST_P (EditorDrawing, ClipperGraphSaysWhenClipIsOff)
{
    // Rows 130 to 145 of the clipper graph hold only the centred note.
    const juce::Rectangle<int> band{ 150, 130, 400, 16 };

    auto image = render (ed());
    EXPECT_GT (inkedColumns (image, band, 25).getLength(), 200);

    setParameter (processor, ParamIds::clipDrive, 3.0f);
    image = render (ed());
    EXPECT_TRUE (inkedColumns (image, band, 25).isEmpty());
}

TEST_P (EditorDrawing, CeilingLineFollowsTheCeiling)
{
    const auto& p = pal();
    pressOn (Probe::ceiling (ed()));

    // Limiter graph (40, 210, 626, 196), -30 .. +12 dB: 0 dB at y = 266, -6 dB at 294.
    setParameter (processor, ParamIds::ceiling, 0.0f);
    auto image = render (ed());
    EXPECT_TRUE (near (image.getPixelAt (400, 265), p.accent));
    EXPECT_TRUE (near (image.getPixelAt (400, 266), p.accent));
    EXPECT_FALSE (near (image.getPixelAt (400, 262), p.accent, 20));

    setParameter (processor, ParamIds::ceiling, -6.0f);
    image = render (ed());
    EXPECT_TRUE (near (image.getPixelAt (400, 293), p.accent));
    EXPECT_TRUE (near (image.getPixelAt (400, 294), p.accent));
    EXPECT_FALSE (near (image.getPixelAt (400, 266), p.accent, 20));

    // Unfocused, a thin line at -1 dB: y = 270.7.
    Probe::hold (ed(), nullptr);
    Probe::tick (ed());
    setParameter (processor, ParamIds::ceiling, -1.0f);
    image = render (ed());
    EXPECT_GT (colourDistance (image.getPixelAt (400, 270), image.getPixelAt (400, 276)), 20);
    EXPECT_FALSE (near (image.getPixelAt (400, 270), p.accent, 20));
}

TEST (EditorDrawingScale, LimiterGraphClampsToItsEdges)
{
    const juce::Rectangle<float> area (40.0f, 210.0f, 626.0f, 196.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, 12.0f), 210.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, 20.0f), 210.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, -30.0f), 406.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, -40.0f), 406.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, -60.0f), 406.0f);
    EXPECT_FLOAT_EQ (editorDrawing::limiterY (area, 0.0f), 266.0f);
}

TEST_P (EditorDrawing, GuideBubbleSitsOnTheGraphItDescribes)
{
    const auto& p = pal();
    // Bubbles end 8 pixels inside the graphs' right edge (666) and are 15 high.
    const juce::Rectangle<int> onClipper{ 500, 81, 158, 14 };  // anchor 74 + 14
    const juce::Rectangle<int> onLimiter{ 500, 217, 158, 14 }; // anchor 210 + 14
    const juce::Rectangle<int> underCeiling{ 500, 278, 158, 14 };

    pressOn (Probe::clipDrive (ed()));
    auto image = render (ed());
    EXPECT_GT (countNear (image, onClipper, p.accent, 40), 10);
    EXPECT_EQ (countNear (image, onLimiter, p.accent, 40), 0);

    pressOn (Probe::threshold (ed()));
    image = render (ed());
    EXPECT_EQ (countNear (image, onClipper, p.accent, 40), 0);
    EXPECT_GT (countNear (image, onLimiter, p.accent, 40), 10);

    // Ceiling at -1 dB sits at 270.7, so the bubble moves down to 284.7.
    pressOn (Probe::ceiling (ed()));
    image = render (ed());
    EXPECT_EQ (countNear (image, onLimiter, p.accent, 40), 0);
    EXPECT_GT (countNear (image, underCeiling, p.accent, 40), 10);

    // The bubble's right end is 8 pixels inside the graph.
    const auto inked = inkedColumns (image, { 560, 278, 106, 14 }, 25);
    EXPECT_LE (inked.getEnd(), 658);
    EXPECT_GE (inked.getEnd(), 650);
}

namespace
{
std::string themeName (const ::testing::TestParamInfo<bool>& theme)
{
    return theme.param ? "dark" : "light";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Themes, EditorDrawing, ::testing::Values (false, true), themeName);
