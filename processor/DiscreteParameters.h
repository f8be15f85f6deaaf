#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// JUCE 7's switch and choice keep whatever normalised value a host sets
// (0.3 for "off") and report it back unchanged, so a host's cached value and
// the restored one disagree after a state restore that leaves the switch as
// it was. These report the value of the state they are in instead.
class SwitchParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

class ChoiceParameter : public juce::AudioParameterChoice
{
public:
    using juce::AudioParameterChoice::AudioParameterChoice;

    float getValue() const override { return convertTo0to1 ((float) getIndex()); }
};
