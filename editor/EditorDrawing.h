#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small drawing helpers shared by the editor's painting files.
namespace editorDrawing
{
// The limiter graph's fixed scale, top and bottom.
inline constexpr float limiterTopDb = 12.0f;
inline constexpr float limiterBottomDb = -30.0f;

inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

// Height of a level on the limiter graph, clamped to its edges.
inline float limiterY (juce::Rectangle<float> area, float dB)
{
    const float proportion = juce::jlimit (0.0f, 1.0f, (dB - limiterBottomDb) / (limiterTopDb - limiterBottomDb));
    return area.getY() + area.getHeight() - proportion * area.getHeight();
}

// Values at or below this read as "no value yet".
inline constexpr float noValueDb = -99.0f;

inline juce::String oneDecimalOrDashes (float value)
{
    return value > noValueDb ? juce::String (value, 1) : juce::String ("--");
}
} // namespace editorDrawing
