#pragma once

#include <juce_core/juce_core.h>

namespace family
{
// One line of the live guide: the control's name in capitals, two spaces,
// then its value.
juce::String guideText (const juce::String& name, const juce::String& value);
} // namespace family
