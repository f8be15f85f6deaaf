#pragma once

#include <juce_graphics/juce_graphics.h>

// The kit's one typeface, Regular or Light, at the given height.
juce::Font familyFont (float height, bool light);
