#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small round "?" that switches pop-up help on and off for every plug-in
// of the family. Its own tip always shows.
class HelpButton : public juce::Button
{
public:
    HelpButton();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};
