#include "family/FamilyFont.h"

namespace
{
constexpr const char* typefaceName = "Helvetica Neue";

// JUCE 8 builds fonts from FontOptions; JUCE 7 has only the name, style and
// height constructor. The rest of the kit goes through this one place.
juce::Font makeFont (const juce::String& name, const juce::String& style, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (name, "Regular", height).withStyle (style));
#else
    return juce::Font (name, style, height);
#endif
}
} // namespace

juce::Font familyFont (float height, bool light)
{
    return makeFont (typefaceName, light ? "Light" : "Regular", height);
}
