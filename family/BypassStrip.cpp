#include "family/BypassStrip.h"

#include "family/FamilyPalette.h"

namespace family
{
namespace
{
constexpr int kToggleWidth = 84;
constexpr int kToggleHeight = 26;
constexpr int kToggleTop = 10;
constexpr int kToggleRightMargin = 24;
constexpr juce::uint8 kHairlineAlpha = 0x40;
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
    g.setColour (p.inkDim.withAlpha (kHairlineAlpha));
    g.fillRect (0, 0, getWidth(), 1);
}

void BypassStrip::resized()
{
    toggle.setBounds (getWidth() - kToggleWidth - kToggleRightMargin, kToggleTop, kToggleWidth, kToggleHeight);
}
} // namespace family
