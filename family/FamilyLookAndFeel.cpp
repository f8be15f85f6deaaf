/*
 * Overrides the LookAndFeel_V4 drawing of buttons, toggles, labels and sliders so they paint from
 * the palette held here; setDark swaps that palette and the colour IDs together, and the shared
 * drawHandle helper gives linear and rotary sliders the same shadowed thumb with an accent dot.
 */
#include "family/FamilyLookAndFeel.h"

#include "family/FamilyFont.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float buttonInset = 1.0f;
constexpr float buttonTextHeight = 13.0f;
constexpr float labelTextHeight = 12.0f;
constexpr float pressedDarken = 0.2f;
constexpr float hoverBrighten = 0.1f;

constexpr float chipStroke = 1.3f;
constexpr juce::uint8 chipFillAlphaHover = 0x3D;
constexpr juce::uint8 chipFillAlpha = 0x2B;
constexpr juce::uint8 chipTextAlphaOff = 0xBF;

constexpr int horizontalThumbRadius = 14;
constexpr int otherThumbRadius = 12;

constexpr float trackMargin = 14.0f;
constexpr float trackOverhang = 6.0f;
constexpr float trackHeight = 6.0f;
constexpr float trackCorner = 3.0f;
constexpr juce::uint8 fillAlphaDark = 0xB2;
constexpr juce::uint8 fillAlphaLight = 0x8C;
constexpr float tickWidth = 1.5f;
constexpr float tickHeight = 18.0f;
constexpr juce::uint8 tickAlpha = 0x80;
constexpr float linearHandleDiameter = 26.0f;
constexpr float linearDotDiameter = 9.0f;
constexpr float linearShadowOpacity = 0.18f;
constexpr int linearShadowRadius = 8;
constexpr int linearShadowOffsetY = 2;

constexpr int rotaryInset = 6;
constexpr float ringGap = 2.0f;
constexpr float ringStroke = 3.0f;
constexpr float minArcSpan = 0.001f;
constexpr float rotaryHandleDiameter = 12.0f;
constexpr float rotaryDotDiameter = 5.0f;
constexpr float rotaryShadowOpacity = 0.16f;
constexpr int rotaryShadowRadius = 5;
constexpr int rotaryShadowOffsetY = 1;

constexpr float maxShadowOpacity = 0.6f;

constexpr juce::uint8 textBoxHighlightAlpha = 0x40;
constexpr juce::uint8 editorHighlightAlpha = 0x4C;

// Replaces the alpha outright with the given byte, keeping red, green and blue.
juce::Colour withAlphaByte (juce::Colour c, juce::uint8 alpha)
{
    return juce::Colour (c.getRed(), c.getGreen(), c.getBlue(), alpha);
}

bool isBipolar (const juce::Slider& slider)
{
    // Bipolar only when the range strictly straddles zero: -12 to 12 qualifies, 0 to 1 does not.
    return slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
}

void drawHandle (juce::Graphics& g,
                 const FamilyPalette& p,
                 juce::Point<float> centre,
                 float diameter,
                 float dotDiameter,
                 float shadowOpacity,
                 int shadowRadius,
                 int shadowOffsetY)
{
    juce::Path circle;
    circle.addEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));

    // The palette scales the shadow and the result is capped at 0.6: linear handles give 0.18 in
    // light and 0.576 in dark (0.18 times 3.2), both under the cap.
    const float opacity = std::min (shadowOpacity * p.shadowStrength, maxShadowOpacity);
    // Shadow first, then the thumb disc over it, then the accent dot, so each layer covers the one
    // before.
    juce::DropShadow (juce::Colours::black.withAlpha (opacity), shadowRadius, { 0, shadowOffsetY })
        .drawForPath (g, circle);

    g.setColour (p.thumb);
    g.fillPath (circle);
    g.setColour (p.accent);
    g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (centre));
}
} // namespace

FamilyLookAndFeel::FamilyLookAndFeel()
{
    palette = FamilyPalette{};
    // Installs the light palette and sets the JUCE colour IDs in the same step, so a fresh
    // look-and-feel matches what setDark(false) gives.
    setDark (false);
}

FamilyLookAndFeel::~FamilyLookAndFeel() = default;

void FamilyLookAndFeel::setDark (bool isDark)
{
    dark = isDark;
    palette = isDark ? FamilyPalette::dark() : FamilyPalette::light();

    const auto clear = juce::Colours::transparentBlack;
    // Text boxes get a transparent outline and background so slider values sit directly on the
    // panel; highlights use the accent at reduced alpha.
    setColour (juce::Slider::textBoxTextColourId, palette.inkDim);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxHighlightColourId, withAlphaByte (palette.accent, textBoxHighlightAlpha));
    setColour (juce::Label::textColourId, palette.inkDim);
    setColour (juce::TextEditor::textColourId, palette.ink);
    setColour (juce::TextEditor::backgroundColourId, palette.line);
    setColour (juce::TextEditor::highlightColourId, withAlphaByte (palette.accent, editorHighlightAlpha));
    setColour (juce::CaretComponent::caretColourId, palette.accent);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                              juce::Button& button,
                                              const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted,
                                              bool shouldDrawButtonAsDown)
{
    const auto r = button.getLocalBounds().toFloat().reduced (buttonInset);

    juce::Colour fill = palette.line;
    // Disabled buttons take the line colour and ignore hover and press; the supplied background
    // colour is never used.
    if (button.isEnabled())
    {
        fill = palette.accent;
        // Pressed wins over hovered when both flags are set.
        if (shouldDrawButtonAsDown)
            fill = palette.accent.darker (pressedDarken);
        else if (shouldDrawButtonAsHighlighted)
            fill = palette.accent.brighter (hoverBrighten);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (r, r.getHeight() * 0.5f);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Enabled text sits on the accent fill, so it uses onAccent; disabled text is dimmed to match
    // the line-coloured fill.
    g.setColour (button.isEnabled() ? palette.onAccent : palette.inkDim);
    g.setFont (familyFont (buttonTextHeight, false));
    g.drawText (button.getButtonText(), button.getLocalBounds().toFloat(), juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g,
                                          juce::ToggleButton& button,
                                          bool shouldDrawButtonAsHighlighted,
                                          bool)
{
    const auto r = button.getLocalBounds().toFloat().reduced (buttonInset);
    const float corner = r.getHeight() * 0.5f;

    juce::Colour text;
    if (button.getToggleState())
    {
        // On: a translucent accent fill, more opaque while hovered, then an accent outline drawn
        // half a pixel inside the fill.
        g.setColour (
            withAlphaByte (palette.accent, shouldDrawButtonAsHighlighted ? chipFillAlphaHover : chipFillAlpha));
        g.fillRoundedRectangle (r, corner);
        const auto edge = r.reduced (0.5f);
        g.setColour (palette.accent);
        g.drawRoundedRectangle (edge, edge.getHeight() * 0.5f, chipStroke);
        text = palette.ink;
    }
    else
    {
        // Off: only an outline, darker when hovered, with the label at about 75% opacity.
        g.setColour (shouldDrawButtonAsHighlighted ? palette.inkDim : palette.line);
        g.drawRoundedRectangle (r, corner, chipStroke);
        text = withAlphaByte (palette.ink, chipTextAlphaOff);
    }

    g.setColour (text);
    g.setFont (familyFont (buttonTextHeight, false));
    g.drawText (button.getButtonText(), r, juce::Justification::centred, true);
}

juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&)
{
    return familyFont (labelTextHeight, true);
}

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g,
                                          int x,
                                          int y,
                                          int width,
                                          int height,
                                          float sliderPos,
                                          float,
                                          float,
                                          juce::Slider::SliderStyle,
                                          juce::Slider& slider)
{
    // Track ends sit trackMargin inside the bounds and the drawn bar overhangs them by
    // trackOverhang; minSliderPos, maxSliderPos and the style are not used.
    const float cy = (float) y + (float) height * 0.5f;
    const float left = (float) x + trackMargin;
    const float right = (float) (x + width) - trackMargin;
    const bool bipolar = isBipolar (slider);
    // Zero is the track's midpoint for a bipolar range and its left end otherwise: with x 0 and
    // width 200, left is 14, right 186 and the bipolar zero 100.
    const float zero = bipolar ? (left + right) * 0.5f : left;
    const float trackTop = cy - trackHeight * 0.5f;

    g.setColour (palette.line);
    g.fillRoundedRectangle (left - trackOverhang,
                            trackTop,
                            right - left + 2.0f * trackOverhang,
                            trackHeight,
                            trackCorner);

    // Dark uses a more opaque fill than light.
    g.setColour (withAlphaByte (palette.accent, dark ? fillAlphaDark : fillAlphaLight));
    // The fill spans from zero to the thumb in either direction: sliderPos 60 with zero 100 fills
    // from 60, 40 wide.
    g.fillRoundedRectangle (std::min (sliderPos, zero),
                            trackTop,
                            std::abs (sliderPos - zero),
                            trackHeight,
                            trackCorner);

    // A short vertical tick marks the zero point only on bipolar sliders.
    if (bipolar)
    {
        g.setColour (withAlphaByte (palette.inkDim, tickAlpha));
        g.fillRoundedRectangle (zero - tickWidth * 0.5f,
                                cy - tickHeight * 0.5f,
                                tickWidth,
                                tickHeight,
                                tickWidth * 0.5f);
    }

    drawHandle (g,
                palette,
                { sliderPos, cy },
                linearHandleDiameter,
                linearDotDiameter,
                linearShadowOpacity,
                linearShadowRadius,
                linearShadowOffsetY);
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                          int x,
                                          int y,
                                          int width,
                                          int height,
                                          float sliderPos,
                                          float startAngle,
                                          float endAngle,
                                          juce::Slider& slider)
{
    const auto area = juce::Rectangle<int> (x, y, width, height).reduced (rotaryInset).toFloat();
    const auto centre = area.getCentre();
    // Radius fits the smaller side of the inset area, minus ringGap: a 100 by 80 slider gives an
    // 88 by 68 area and radius 32.
    const float radius = std::min (area.getWidth(), area.getHeight()) * 0.5f - ringGap;
    // Asks the slider where zero falls, so any skew is respected; unipolar arcs start at the start
    // angle.
    const float zero = isBipolar (slider) ? (float) slider.valueToProportionOfLength (0.0) : 0.0f;
    const float span = endAngle - startAngle;
    const juce::PathStrokeType stroke (ringStroke, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette.line);
    g.strokePath (ring, stroke);

    // The value arc runs between zero and the thumb, whichever side of zero the thumb is on.
    const float a0 = startAngle + std::min (sliderPos, zero) * span;
    const float a1 = startAngle + std::max (sliderPos, zero) * span;
    // Skipped when the arc is under 0.001 radians, as at the zero position, so no zero-length path
    // is stroked.
    if (a1 - a0 > minArcSpan)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, a0, a1, true);
        g.setColour (palette.accent);
        g.strokePath (arc, stroke);
    }

    const float angle = startAngle + sliderPos * span;
    // Angles are measured clockwise from twelve o'clock, as JUCE's rotary angles are: angle 0 puts
    // the handle straight above the centre, pi/2 directly to its right.
    const juce::Point<float> handle (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
    drawHandle (g,
                palette,
                handle,
                rotaryHandleDiameter,
                rotaryDotDiameter,
                rotaryShadowOpacity,
                rotaryShadowRadius,
                rotaryShadowOffsetY);
}

int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // Horizontal styles get a fixed radius of 14; every other style uses 12, or half the width
    // when that is smaller, so a 20-wide slider gets 10.
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return horizontalThumbRadius;
        default:
            return std::min (otherThumbRadius, slider.getWidth() / 2);
    }
}
