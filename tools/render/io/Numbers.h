#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>

namespace render
{
// Reads a whole text as one finite decimal number ("-14", "+0.5", "-1e-1");
// false for anything else, including texts with a number at their start
// ("--14", "-14.0.0", "+-1", "-6e0e0", "inf", " 3").
inline bool parseNumber (const juce::String& text, double& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
        return false;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    const auto parsed = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (parsed))
        return false;
    value = parsed;
    return true;
}
} // namespace render
