#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// The "Bypass" pill switch: a red pill while bypassed, an outline otherwise.
// The editor attaches it to the "bypass" parameter.
class BypassToggle : public juce::ToggleButton
{
public:
    BypassToggle();
    ~BypassToggle() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassToggle)
};
} // namespace family
