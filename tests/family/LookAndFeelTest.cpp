/*
 * Checks the family palettes and FamilyLookAndFeel: each light and dark colour by exact ARGB, how
 * a component finds its palette through its look-and-feel, and the colour ids that setDark
 * installs. It also checks how buttons, toggles, linear sliders and rotary sliders are drawn, plus
 * two kit helpers. The drawing tests render into blank transparent images and probe pixels at
 * positions derived from the drawing geometry, so their coordinates and tolerances depend on
 * stroke widths and anti-aliasing.
 */
#include "Pixels.h"

#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"
#include "family/FamilyPalette.h"
#include "family/KitHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using family::test::blankImage;
using family::test::coloursNear;
using family::test::withAlphaByte;

namespace
{
// One palette colour: its name for the failure trace, a pointer to the FamilyPalette member that
// holds it, and its expected ARGB in the light and dark sets.
struct PaletteRow
{
    const char* name;
    juce::Colour FamilyPalette::*field;
    juce::uint32 light;
    juce::uint32 dark;
};

// One loop checks every colour listed here in both sets; a palette colour without a row is not
// checked.
const PaletteRow paletteRows[] = {
    { "background", &FamilyPalette::background, 0xFFF8F4EC, 0xFF1F1D1A },
    { "backgroundDeep", &FamilyPalette::backgroundDeep, 0xFFEEE9DF, 0xFF151412 },
    { "panel", &FamilyPalette::panel, 0xFFFDFBF6, 0xFF2A2724 },
    { "sheen", &FamilyPalette::sheen, 0x00000000, 0x0FFFFFFF },
    { "ink", &FamilyPalette::ink, 0xFF26231E, 0xFFEFECE6 },
    { "inkDim", &FamilyPalette::inkDim, 0xFF8F897E, 0xFF958E83 },
    { "line", &FamilyPalette::line, 0xFFE6E0D4, 0xFF3B3833 },
    { "accent", &FamilyPalette::accent, 0xFFEF7D2D, 0xFFFF9447 },
    { "warn", &FamilyPalette::warn, 0xFFD8444F, 0xFFFF6B7A },
    { "onAccent", &FamilyPalette::onAccent, 0xFFFFFFFF, 0xFF1F1005 },
    { "thumb", &FamilyPalette::thumb, 0xFFFFFFFF, 0xFFF2F3F5 },
    { "well", &FamilyPalette::well, 0xFFEDE8DE, 0xFF1B1A17 },
    { "raised", &FamilyPalette::raised, 0xFFFFFFFF, 0xFF403C36 },
    { "leaf", &FamilyPalette::leaf, 0xFF5F9A48, 0xFF86C065 },
};

// Paints itself with the background of whatever palette it resolves to.
struct Swatch : juce::Component
{
    // The palette is looked up on each paint, so it follows whatever look-and-feel the component
    // has at that moment.
    void paint (juce::Graphics& g) override { g.fillAll (familyPalette (*this).background); }
};

// Floors fractional coordinates, such as points on the rotary ring, to the pixel that contains
// them.
juce::Colour pixel (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
}
} // namespace

TEST (FamilyPalette, BothSetsHoldTheirColoursAndShadowStrength)
{
    const auto light = FamilyPalette::light();
    const auto dark = FamilyPalette::dark();
    for (const auto& row : paletteRows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ ((light.*row.field).getARGB(), row.light);
        EXPECT_EQ ((dark.*row.field).getARGB(), row.dark);
    }
    // Shadow strength is a plain float checked outside the colour table: 1 in light and 3.2 in
    // dark.
    EXPECT_FLOAT_EQ (light.shadowStrength, 1.0f);
    EXPECT_FLOAT_EQ (dark.shadowStrength, 3.2f);
}

TEST (FamilyPalette, ComponentsResolveThePaletteOfTheirLookAndFeel)
{
    FamilyLookAndFeel family;
    family.setDark (true);
    juce::LookAndFeel_V4 plain;

    juce::Component parent;
    Swatch child;
    parent.addAndMakeVisible (child);
    parent.setBounds (0, 0, 20, 20);
    child.setBounds (0, 0, 20, 20);

    parent.setLookAndFeel (&family);
    // The child has no look-and-feel of its own, so it takes the dark family palette from its
    // parent.
    EXPECT_EQ (familyPalette (child).background, FamilyPalette::dark().background) << "inherited from the parent";
    EXPECT_TRUE (coloursNear (family::test::snapshot (child).getPixelAt (5, 5), FamilyPalette::dark().background));

    child.setLookAndFeel (&plain);
    // A look-and-feel that is not a family one yields the light palette, even though the parent's
    // is dark.
    EXPECT_EQ (familyPalette (child).background, FamilyPalette::light().background);
    EXPECT_TRUE (coloursNear (family::test::snapshot (child).getPixelAt (5, 5), FamilyPalette::light().background));

    child.setLookAndFeel (nullptr);
    parent.setLookAndFeel (nullptr);
}

TEST (FamilyLookAndFeel, StartsLightAndSetDarkSwitchesTheColourIds)
{
    FamilyLookAndFeel laf;
    // A new look-and-feel starts light. setDark switches the palette and the colour ids together,
    // and the highlights are the accent at alpha 0x40 for slider text and at 0x4C for text
    // editors.
    EXPECT_FALSE (laf.dark);
    EXPECT_EQ (laf.findColour (juce::Label::textColourId), FamilyPalette::light().inkDim);

    laf.setDark (true);
    const auto p = FamilyPalette::dark();
    EXPECT_TRUE (laf.dark);
    EXPECT_EQ (laf.palette.accent, p.accent);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxTextColourId), p.inkDim);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (laf.findColour (juce::Slider::textBoxHighlightColourId).getARGB(), 0x40FF9447u);
    EXPECT_EQ (laf.findColour (juce::Label::textColourId), p.inkDim);
    EXPECT_EQ (laf.findColour (juce::TextEditor::textColourId), p.ink);
    EXPECT_EQ (laf.findColour (juce::TextEditor::backgroundColourId), p.line);
    EXPECT_EQ (laf.findColour (juce::TextEditor::highlightColourId).getARGB(), 0x4CFF9447u);
    EXPECT_EQ (laf.findColour (juce::CaretComponent::caretColourId), p.accent);

    laf.setDark (false);
    EXPECT_EQ (laf.findColour (juce::Label::textColourId), FamilyPalette::light().inkDim);
}

TEST (FamilyLookAndFeel, TextButtonIsAnAccentPillAndALinePillWhenDisabled)
{
    FamilyLookAndFeel laf;
    const auto p = laf.palette;
    // Eight wide letters fill much of the 160-wide button, so the text area probed below holds
    // plenty of strokes.
    juce::TextButton button ("MMMMMMMM");
    button.setLookAndFeel (&laf);
    button.setBounds (0, 0, 160, 30);

    // Inside the pill but clear of the text; the corners stay empty.
    const auto body = [] (const juce::Image& im) { return im.getPixelAt (12, 15); };
    auto image = family::test::snapshot (button);
    EXPECT_TRUE (coloursNear (body (image), p.accent));
    // The corner pixel (1, 1) lies outside the rounded pill and stays transparent.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);

    button.setEnabled (false);
    image = family::test::snapshot (button);
    EXPECT_TRUE (coloursNear (body (image), p.line));

    // The text's core pixels are the dim ink, not the white drawn on accent.
    int inked = 0;
    // Every pixel in the text area must be either near inkDim or not near onAccent, and more than
    // 10 must be near inkDim.
    for (int x = 30; x < 130; ++x)
        for (int y = 8; y < 22; ++y)
            if (coloursNear (image.getPixelAt (x, y), p.inkDim, 12))
                ++inked;
            else
                EXPECT_FALSE (coloursNear (image.getPixelAt (x, y), p.onAccent, 12));
    EXPECT_GT (inked, 10);

    // A disabled button looks the same whether or not it is held down.
    auto up = blankImage (160, 30);
    auto down = blankImage (160, 30);
    {
        juce::Graphics gu (up), gd (down);
        laf.drawButtonBackground (gu, button, juce::Colours::red, false, false);
        // The down call also sets highlighted, so neither hover nor press alters a disabled fill;
        // red is passed only as the colour argument.
        laf.drawButtonBackground (gd, button, juce::Colours::red, true, true);
    }
    EXPECT_EQ (up.getPixelAt (12, 15), down.getPixelAt (12, 15));
    button.setLookAndFeel (nullptr);
}

TEST (FamilyLookAndFeel, PressedAndHoveredButtonsShiftTheAccent)
{
    FamilyLookAndFeel laf;
    juce::TextButton button;
    button.setBounds (0, 0, 80, 30);
    const auto draw = [&] (bool highlighted, bool down)
    {
        auto image = blankImage (80, 30);
        juce::Graphics g (image);
        laf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        return image.getPixelAt (40, 15);
    };
    // 0xEF7D2D: each channel times 1/1.2, truncated; brightened: 255 - (255 - c) / 1.1.
    EXPECT_TRUE (coloursNear (draw (false, true), juce::Colour (199, 104, 37), 1));
    // Hover brightens: 255 − 16 / 1.1 = 240.5 → 240, 255 − 130 / 1.1 = 136.8 → 136, and 255 − 210
    // / 1.1 = 64.1 → 64.
    EXPECT_TRUE (coloursNear (draw (true, false), juce::Colour (240, 136, 64), 1));
    EXPECT_TRUE (coloursNear (draw (true, true), juce::Colour (199, 104, 37), 1)) << "down wins over hover";
}

TEST (FamilyLookAndFeel, ToggleIsAFilledChipWhenOnAndAnOutlineWhenOff)
{
    FamilyLookAndFeel laf;
    const auto p = laf.palette;
    juce::ToggleButton toggle ("W");
    toggle.setLookAndFeel (&laf);
    toggle.setBounds (0, 0, 120, 30);

    toggle.setToggleState (true, juce::dontSendNotification);
    auto image = family::test::snapshot (toggle);
    // When on, the chip is filled with the accent at alpha 0x2B and ringed with the full accent at
    // row 1.
    EXPECT_TRUE (coloursNear (image.getPixelAt (20, 15), withAlphaByte (p.accent, 0x2B), 3));
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 1), p.accent, 3)) << "accent rim";

    toggle.setToggleState (false, juce::dontSendNotification);
    image = family::test::snapshot (toggle);
    EXPECT_EQ (image.getPixelAt (20, 15).getAlpha(), 0) << "no fill when off";
    // The 1.3-pixel rim straddles rows 0 and 1, so only its colour is exact.
    EXPECT_TRUE (coloursNear (image.getPixelAt (60, 1).withAlpha ((juce::uint8) 0xFF), p.line, 2)) << "line rim";
    EXPECT_GT (image.getPixelAt (60, 1).getAlpha(), 0x80);
    toggle.setLookAndFeel (nullptr);
}

TEST (FamilyLookAndFeel, LinearSliderFillsFromTheMiddleOnlyWhenBipolar)
{
    FamilyLookAndFeel laf;
    const auto p = laf.palette;
    // The filled part of the track is the accent at alpha 0x8C laid over the line colour.
    const auto fill = p.line.overlaidWith (withAlphaByte (p.accent, 0x8C));

    // A 200-wide track runs from 14 to 186; its middle is 100, its centre line y = 20.
    const auto draw = [&] (double min, double max, float pos)
    {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange (min, max);
        auto image = blankImage (200, 40);
        juce::Graphics g (image);
        laf.drawLinearSlider (g, 0, 0, 200, 40, pos, 14.0f, 186.0f, slider.getSliderStyle(), slider);
        return image;
    };

    // On a −12 to 12 range the fill runs from the handle at x 60 to the middle at 100, and the
    // right half stays plain line.
    const auto bipolar = draw (-12.0, 12.0, 60.0f);
    EXPECT_TRUE (coloursNear (pixel (bipolar, 85, 20), fill, 3)) << "between handle and middle";
    EXPECT_TRUE (coloursNear (pixel (bipolar, 120, 20), p.line, 3)) << "right of the middle";
    // The 1.5-pixel tick straddles columns 99 and 100, three quarters of each
    // (premultiplied storage blurs the colour at that alpha).
    for (int x : { 99, 100 })
        EXPECT_TRUE (coloursNear (pixel (bipolar, (float) x, 12), withAlphaByte (p.inkDim, 0x60), 5)) << "centre tick";

    // On a 0 to 10 range the fill starts at the track's left end, 14, and reaches the handle at
    // 60.
    const auto unipolar = draw (0.0, 10.0, 60.0f);
    EXPECT_TRUE (coloursNear (pixel (unipolar, 20, 20), fill, 3)) << "filled from the left end";
    EXPECT_TRUE (coloursNear (pixel (unipolar, 120, 20), p.line, 3));
    EXPECT_EQ (pixel (unipolar, 100, 12).getAlpha(), 0) << "no centre tick";

    // The handle: accent dot in a thumb-coloured disc.
    EXPECT_TRUE (coloursNear (pixel (unipolar, 60, 20), p.accent, 3));
    // Row 11, 9 pixels above the centre line, is thumb-coloured, while the handle's centre is the
    // accent dot.
    EXPECT_TRUE (coloursNear (pixel (unipolar, 60, 11), p.thumb, 3));
}

TEST (FamilyLookAndFeel, RotaryArcIsAbsentAtTheZeroPointButTheHandleIsDrawn)
{
    FamilyLookAndFeel laf;
    const auto p = laf.palette;
    constexpr float start = -2.4f, end = 2.4f;
    // The 100 x 100 area gives a ring of radius 42 about (50, 50).
    const auto ringPoint = [] (float angle)
    { return juce::Point<float> (50.0f + 42.0f * std::sin (angle), 50.0f - 42.0f * std::cos (angle)); };
    const auto draw = [&] (double min, double max, float pos)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (min, max);
        auto image = blankImage (100, 100);
        juce::Graphics g (image);
        laf.drawRotarySlider (g, 0, 0, 100, 100, pos, start, end, slider);
        return image;
    };

    // Bipolar at its middle: the handle sits at twelve o'clock.
    const auto atZero = draw (-1.0, 1.0, 0.5f);
    // With start and end symmetric, position 0.5 falls at angle 0; beside lies 0.45 radians
    // clockwise of it on the ring.
    const auto beside = ringPoint (0.45f);
    EXPECT_TRUE (coloursNear (pixel (atZero, beside.x, beside.y), p.line, 3)) << "ring without arc";
    EXPECT_TRUE (coloursNear (pixel (atZero, 50.0f, 8.0f), p.accent, 3)) << "handle dot";

    // 0.8 gives −2.4 + 0.8 × 4.8 = 1.44 radians, so the arc drawn from 0 covers 0.45 but not
    // −0.45.
    const auto turned = draw (-1.0, 1.0, 0.8f);
    EXPECT_TRUE (coloursNear (pixel (turned, beside.x, beside.y), p.accent, 3)) << "arc from the middle";
    const auto otherSide = ringPoint (-0.45f);
    EXPECT_TRUE (coloursNear (pixel (turned, otherSide.x, otherSide.y), p.line, 3));

    // Unipolar at its minimum: handle at the start angle, still no arc.
    const auto atMin = draw (0.0, 1.0, 0.0f);
    const auto handle = ringPoint (start);
    EXPECT_TRUE (coloursNear (pixel (atMin, handle.x, handle.y), p.accent, 3));
    // beside, at 0.45 radians, shows only the ring, since it lies beyond the handle at the start
    // angle and no arc is drawn.
    EXPECT_TRUE (coloursNear (pixel (atMin, beside.x, beside.y), p.line, 3));
}

TEST (FamilyLookAndFeel, DarkHandlesCastStrongerShadows)
{
    const auto shadowAlphaBelowHandle = [] (bool dark)
    {
        FamilyLookAndFeel laf;
        laf.setDark (dark);
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange (0.0, 1.0);
        auto image = blankImage (200, 60);
        juce::Graphics g (image);
        laf.drawLinearSlider (g, 0, 0, 200, 60, 100.0f, 14.0f, 186.0f, slider.getSliderStyle(), slider);
        // Just below the 26-pixel handle centred on y = 30, the shadow alone.
        return (int) image.getPixelAt (100, 45).getAlpha();
    };
    // The 26-pixel handle centred on y 30 reaches row 43, so row 45 holds only shadow. Dark must
    // give more than twice the light alpha, in line with shadow strengths of 3.2 and 1.
    const int light = shadowAlphaBelowHandle (false);
    const int dark = shadowAlphaBelowHandle (true);
    EXPECT_GT (light, 0);
    EXPECT_GT (dark, light * 2);
}

TEST (FamilyLookAndFeel, ThumbRadiusAndLabelFont)
{
    FamilyLookAndFeel laf;
    juce::Slider slider;
    slider.setBounds (0, 0, 18, 100);
    for (auto style : { juce::Slider::LinearHorizontal,
                        juce::Slider::LinearBar,
                        juce::Slider::TwoValueHorizontal,
                        juce::Slider::ThreeValueHorizontal })
    {
        slider.setSliderStyle (style);
        // Every horizontal style gets radius 14, whatever the slider's 18-pixel width.
        EXPECT_EQ (laf.getSliderThumbRadius (slider), 14);
    }
    slider.setSliderStyle (juce::Slider::LinearVertical);
    // Vertical sliders depend on width: 18 wide gives 9, and 80 wide gives 12.
    EXPECT_EQ (laf.getSliderThumbRadius (slider), 9);
    slider.setBounds (0, 0, 80, 100);
    EXPECT_EQ (laf.getSliderThumbRadius (slider), 12);

    juce::Label label;
    const auto font = laf.getLabelFont (label);
    // Labels use a 12-pixel Light face.
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getTypefaceStyle(), "Light");
    EXPECT_EQ (familyFont (13.0f, false).getTypefaceName(), "Helvetica Neue");
}

TEST (FamilyKit, CaptionDrawsIntoAFourteenPixelBoxAtTheTop)
{
    FamilyLookAndFeel laf;
    auto image = blankImage (120, 30);
    {
        juce::Graphics g (image);
        family::drawCaption (g, laf, "Limit", { 0, 0, 120, 30 });
    }
    int inside = 0, below = 0;
    // Pixels are sorted by row, and any ink at row 14 or below counts as outside the caption's
    // box.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                ++(y < 14 ? inside : below);
    EXPECT_GT (inside, 20);
    EXPECT_EQ (below, 0);
}

TEST (FamilyKit, NoKeysOnButtonsReachesNestedButtonsButNotTheRoot)
{
    juce::TextButton root;
    juce::Component group;
    juce::TextButton nested;
    juce::ToggleButton direct;
    juce::Slider other;
    root.addChildComponent (direct);
    root.addChildComponent (group);
    group.addChildComponent (nested);
    group.addChildComponent (other);
    root.setWantsKeyboardFocus (true);
    for (juce::Component* c : std::initializer_list<juce::Component*>{ &direct, &nested, &other })
        c->setWantsKeyboardFocus (true);

    // Buttons below root lose both kinds of keyboard focus at any depth, while root itself, though
    // a button, and the non-button slider keep theirs.
    family::noKeysOnButtons (root);

    EXPECT_TRUE (root.getWantsKeyboardFocus());
    EXPECT_TRUE (other.getWantsKeyboardFocus());
    for (juce::Button* b : { static_cast<juce::Button*> (&direct), static_cast<juce::Button*> (&nested) })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus());
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
    }
}
