#include "family/ThemeButton.h"

#include "family/FamilyPalette.h"

namespace
{
constexpr float kIconSize = 16.0f;
constexpr float kRingThickness = 1.5f;
constexpr float kHalfDiscInset = 2.5f;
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

    const auto x0 = ((float) getWidth() - kIconSize) * 0.5f;
    const auto y0 = ((float) getHeight() - kIconSize) * 0.5f;
    const auto ringInset = kRingThickness * 0.5f;

    g.setColour (c);
    g.drawEllipse (x0 + ringInset,
                   y0 + ringInset,
                   kIconSize - kRingThickness,
                   kIconSize - kRingThickness,
                   kRingThickness);

    const auto discSize = kIconSize - 2.0f * kHalfDiscInset;
    juce::Path halfDisc;
    halfDisc.addPieSegment (x0 + kHalfDiscInset,
                            y0 + kHalfDiscInset,
                            discSize,
                            discSize,
                            0.0f,
                            juce::MathConstants<float>::pi,
                            0.0f);
    g.fillPath (halfDisc);
}
