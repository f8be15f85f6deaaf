#pragma once

#include "processor/PluginProcessor.h"

#include <cmath>
#include <string>

namespace orvo::test
{
// A saved-state blob as a host stores it: magic, little-endian length field,
// the text, a zero byte.
inline juce::MemoryBlock stateBlob (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock stateBlob (const juce::String& text)
{
    return stateBlob (text, (int) text.getNumBytesAsUTF8());
}

// The processor's saved state, as bytes that compare and print.
inline std::string savedState (OrvoAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return { static_cast<const char*> (blob.getData()), blob.getSize() };
}

// Empty when every parameter's normalised value is finite and inside 0..1,
// and the value the engine reads is finite, inside the parameter's range and
// the one its normalised value stands for; otherwise what is wrong.
inline std::string parameterFaults (OrvoAudioProcessor& p)
{
    std::string faults;
    for (auto* param : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        const float normalised = ranged->getValue();
        const float raw = p.parameters.getRawParameterValue (id)->load();
        const auto& range = ranged->getNormalisableRange();

        juce::String fault;
        if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
            fault = "normalised value " + juce::String (normalised) + " outside 0..1";
        else if (! std::isfinite (raw) || raw < range.start || raw > range.end)
            fault = "value " + juce::String (raw) + " outside its range";
        else if (raw != ranged->convertFrom0to1 (normalised))
            fault = "value " + juce::String (raw) + " but normalised " + juce::String (normalised) + " stands for "
                    + juce::String (ranged->convertFrom0to1 (normalised));
        if (fault.isNotEmpty())
            faults += (id + ": " + fault + "\n").toStdString();
    }
    return faults;
}
} // namespace orvo::test
