/*
 * Shows the delta parameter as a clickable chip: the parameter attachment repaints it on every
 * change, a press writes the opposite value back, and paint reads the parameter's normalised value
 * to choose filled or outlined.
 */
#include "family/DeltaControl.h"

#include "family/FamilyFont.h"
#include "family/FamilyPalette.h"

#include <algorithm>

namespace family
{
namespace
{
constexpr float chipWidth = 62.0f;
constexpr float chipTop = 3.0f;
constexpr float outlineThickness = 1.2f;
constexpr float outlineInset = 0.75f;
constexpr float textHeight = 11.5f;
} // namespace

DeltaControl::DeltaControl (juce::RangedAudioParameter* deltaParameter)
    : parameter (deltaParameter)
{
    // Without its parameter the chip shows off and ignores presses.
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float) { repaint(); },
            nullptr);
        // Runs the repaint callback once so the chip starts from the parameter's current value.
        attachment->sendInitialUpdate();
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

DeltaControl::~DeltaControl() = default;

bool DeltaControl::isOn() const
{
    // Reads the normalised value, so anything above the midpoint counts as on.
    return parameter != nullptr && parameter->getValue() > 0.5f;
}

void DeltaControl::mouseDown (const juce::MouseEvent&)
{
    // Writes 0 or 1 as a single begin, set and end gesture, so the host records one change per
    // press.
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture (isOn() ? 0.0f : 1.0f);
}

void DeltaControl::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);

    // Chip height is the component height less chipTop above and below, floored at zero: 24 high
    // gives 21 then 18, with corner 9.
    const auto hh = std::max (std::max ((float) getHeight() - chipTop, 0.0f) - chipTop, 0.0f);
    const auto corner = hh * 0.5f;
    juce::Colour textColour;

    if (isOn())
    {
        g.setColour (p.accent);
        g.fillRoundedRectangle (0.0f, chipTop, chipWidth, hh, corner);
        textColour = p.onAccent;
    }
    else
    {
        g.setColour (p.inkDim);
        // Inset by 0.75 on each side so the 1.2-wide stroke stays inside the footprint of the
        // filled chip.
        g.drawRoundedRectangle (outlineInset,
                                chipTop + outlineInset,
                                chipWidth - 2.0f * outlineInset,
                                std::max (hh - 2.0f * outlineInset, 0.0f),
                                corner,
                                outlineThickness);
        textColour = p.ink;
    }

    g.setColour (textColour);
    g.setFont (familyFont (textHeight, false));
    g.drawText ("DELTA",
                juce::Rectangle<float> (0.0f, chipTop, chipWidth, (float) juce::roundToInt (hh)),
                juce::Justification::centred,
                true);
}
} // namespace family
