/*
 * Draws the help switch as an 18-pixel "?" icon centred in the button. The icon is a disc filled
 * in the accent colour while help is on, and an outline ring otherwise. A click flips the shared
 * help setting. paintButton asks helpOn each time, so the icon follows a change made by any
 * instance at its next repaint.
 */
#include "family/HelpButton.h"

#include "family/FamilyFont.h"
#include "family/FamilyPalette.h"
#include "family/Help.h"

namespace
{
constexpr float iconSize = 18.0f;
constexpr float ringThickness = 1.5f;
constexpr float markTextHeight = 13.0f;
} // namespace

HelpButton::HelpButton()
    : juce::Button ("help")
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    // The repaint is needed because the icon's look depends on the flag that toggleHelp has just
    // written.
    onClick = [this]
    {
        family::toggleHelp();
        repaint();
    };
}

void HelpButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = familyPalette (*this);
    const float x0 = ((float) getWidth() - iconSize) * 0.5f;
    const float y0 = ((float) getHeight() - iconSize) * 0.5f;

    juce::Colour mark;
    if (family::helpOn())
    {
        g.setColour (p.accent);
        g.fillEllipse (x0, y0, iconSize, iconSize);
        mark = p.onAccent;
    }
    else
    {
        // The ring brightens from inkDim to ink while the mouse is over it or pressing it.
        mark = (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown) ? p.ink : p.inkDim;
        // Insetting the ring by half its stroke keeps the whole line inside the 18-pixel square.
        const float inset = ringThickness * 0.5f;
        g.setColour (mark);
        g.drawEllipse (x0 + inset, y0 + inset, iconSize - ringThickness, iconSize - ringThickness, ringThickness);
    }

    g.setColour (mark);
    g.setFont (familyFont (markTextHeight, false));
    g.drawText (
        "?",
        juce::Rectangle<float> ((float) juce::roundToInt (x0), (float) juce::roundToInt (y0), iconSize, iconSize),
        juce::Justification::centred,
        true);
}
