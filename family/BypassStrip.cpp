/*
 * Paints the deep-background strip with a one-pixel hairline along its top edge and keeps the
 * bypass toggle pinned near its right side.
 */
#include "family/BypassStrip.h"

#include "family/FamilyPalette.h"

namespace family
{
namespace
{
constexpr int toggleWidth = 84;
constexpr int toggleHeight = 26;
constexpr int toggleTop = 10;
constexpr int toggleRightMargin = 24;
constexpr juce::uint8 hairlineAlpha = 0x40;
} // namespace

BypassStrip::BypassStrip()
{
    addAndMakeVisible (toggle);
}

BypassStrip::~BypassStrip() = default;

void BypassStrip::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);

    g.setColour (p.backgroundDeep);
    g.fillRect (getLocalBounds());
    g.setColour (p.inkDim.withAlpha (hairlineAlpha));
    g.fillRect (0, 0, getWidth(), 1);
}

void BypassStrip::resized()
{
    // Right-aligned: a 400-wide strip puts the 84 by 26 toggle at x 292, y 10.
    toggle.setBounds (getWidth() - toggleWidth - toggleRightMargin, toggleTop, toggleWidth, toggleHeight);
}
} // namespace family
