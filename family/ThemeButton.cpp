/*
 * Draws the theme switch: a ring in a 16-pixel square centred in the button, holding a filled half
 * disc. It uses full ink while the button is hovered or pressed and dimmed ink otherwise, and a
 * click never takes keyboard focus.
 */
#include "family/ThemeButton.h"

#include "family/FamilyPalette.h"

namespace
{
constexpr float iconSize = 16.0f;
constexpr float ringThickness = 1.5f;
constexpr float halfDiscInset = 2.5f;
} // namespace

ThemeButton::ThemeButton()
    : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

ThemeButton::~ThemeButton() = default;

void ThemeButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = familyPalette (*this);
    const auto c = (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown) ? p.ink : p.inkDim;

    // In a 24-pixel-wide button, x0 is (24 - 16) / 2 = 4.
    const auto x0 = ((float) getWidth() - iconSize) * 0.5f;
    const auto y0 = ((float) getHeight() - iconSize) * 0.5f;
    const auto ringInset = ringThickness * 0.5f;

    g.setColour (c);
    // The stroke is centred on its path, so insetting by half the thickness keeps the 1.5-pixel
    // ring inside the 16-pixel square.
    g.drawEllipse (x0 + ringInset, y0 + ringInset, iconSize - ringThickness, iconSize - ringThickness, ringThickness);

    const auto discSize = iconSize - 2.0f * halfDiscInset;
    juce::Path halfDisc;
    // JUCE measures angles clockwise from twelve o'clock, so 0 to pi fills the right half of an
    // 11-pixel disc.
    halfDisc.addPieSegment (x0 + halfDiscInset,
                            y0 + halfDiscInset,
                            discSize,
                            discSize,
                            0.0f,
                            juce::MathConstants<float>::pi,
                            0.0f);
    g.fillPath (halfDisc);
}
