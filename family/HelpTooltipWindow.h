#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// JUCE's tooltip window, silenced while pop-up help is off. With the
// environment variable "TY_TIPS" set it also prints, once, an audit of the
// parent's controls and their help texts.
class HelpTooltipWindow : public juce::TooltipWindow
{
public:
    explicit HelpTooltipWindow (juce::Component* parent);

    juce::String getTipFor (juce::Component& c) override;

    // Runs once, after the editor's children have their bounds.
    struct Auditor : juce::Timer
    {
        void timerCallback() override;

        juce::Component::SafePointer<juce::Component> target;
    };

    Auditor auditor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpTooltipWindow)
};
} // namespace family
