/*
 * Joins name and value for the guide: "gain" and "3 dB" give "GAIN  3 dB".
 */
#include "family/GuideText.h"

namespace family
{
juce::String guideText (const juce::String& name, const juce::String& value)
{
    return name.toUpperCase() + "  " + value;
}
} // namespace family
