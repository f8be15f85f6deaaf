#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class FamilyLookAndFeel;

namespace family
{
// A small upper-case section caption in a 14-pixel box at the top of area.
void drawCaption (juce::Graphics& g,
                  const FamilyLookAndFeel& lookAndFeel,
                  const juce::String& text,
                  juce::Rectangle<int> area);

// Keeps every button below root from taking the keyboard focus, so that a
// click never steals the host's keys.
void noKeysOnButtons (juce::Component& root);
} // namespace family
