#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>

namespace lv2
{
// How a parameter's value travels between host and plug-in, and the
// rdfs:range the bundle declares for it: switches as atom:Bool and choices
// as atom:Int, so that hosts draw a switch and step through the choices
// (Ardour reads both from the range), everything else as atom:Float.
enum class ValueType
{
    floating,
    boolean,
    integer
};

inline ValueType valueTypeOf (const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return ValueType::boolean;
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return ValueType::integer;
    return ValueType::floating;
}

inline const char* atomTypeUri (ValueType type)
{
    switch (type)
    {
        case ValueType::boolean:
            return LV2_ATOM__Bool;
        case ValueType::integer:
            return LV2_ATOM__Int;
        case ValueType::floating:
            break;
    }
    return LV2_ATOM__Float;
}
} // namespace lv2
