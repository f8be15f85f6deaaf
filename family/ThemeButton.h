#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small light / dark switch: a ring with its right half filled. The
// editor sets onClick to the theme toggle.
class ThemeButton : public juce::Button
{
public:
    ThemeButton();
    ~ThemeButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeButton)
};
