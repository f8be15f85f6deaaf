/*
 * Draws the bypass switch as a pill whose look follows the toggle state: filled with the warning
 * colour while on, outlined otherwise, with its label centred inside.
 */
#include "family/BypassToggle.h"

#include "family/FamilyFont.h"
#include "family/FamilyPalette.h"

#include <algorithm>

namespace family
{
namespace
{
constexpr float pillInset = 1.0f;
constexpr float outlineThickness = 1.3f;
constexpr float textHeight = 13.0f;
constexpr juce::uint8 offTextAlpha = 0xBF;
} // namespace

BypassToggle::BypassToggle()
    : juce::ToggleButton ("Bypass")
{
    // A click flips the state by itself, and the switch never takes keyboard focus, whether by a
    // click or otherwise.
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip ("Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other "
                "tracks). Your music software's own bypass button for this plug-in does the same.");
}

BypassToggle::~BypassToggle() = default;

void BypassToggle::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto& p = familyPalette (*this);

    // Clamped at zero so a component smaller than the 1-pixel insets never yields a negative pill;
    // a 26-high button gives h2 24 and corner 12, so the ends are fully round.
    const auto w2 = std::max ((float) getWidth() - 2.0f * pillInset, 0.0f);
    const auto h2 = std::max ((float) getHeight() - 2.0f * pillInset, 0.0f);
    const juce::Rectangle<float> pill{ pillInset, pillInset, w2, h2 };
    const auto corner = h2 * 0.5f;

    juce::Colour textColour;

    if (getToggleState())
    {
        g.setColour (p.warn);
        g.fillRoundedRectangle (pill, corner);
        textColour = p.onAccent;
    }
    else
    {
        // Hover only changes the outline colour; the pressed flag is ignored.
        g.setColour (shouldDrawButtonAsHighlighted ? p.inkDim : p.line);
        g.drawRoundedRectangle (pill, corner, outlineThickness);
        textColour = p.ink.withAlpha (offTextAlpha);
    }

    g.setColour (textColour);
    g.setFont (familyFont (textHeight, false));
    g.drawText ("Bypass", pill, juce::Justification::centred, true);
}
} // namespace family
