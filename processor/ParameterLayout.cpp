#include "processor/DiscreteParameters.h"
#include "processor/PluginProcessor.h"

namespace
{
using Range = juce::NormalisableRange<float>;

std::unique_ptr<juce::AudioParameterFloat>
    floatParam (const char* id, const char* name, Range range, float defaultValue, const char* label)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ id, ParamIds::versionHint },
                                                        name,
                                                        range,
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterBool> boolParam (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<SwitchParameter> (juce::ParameterID{ id, ParamIds::versionHint }, name, defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice>
    choiceParam (const char* id, const char* name, const juce::StringArray& choices)
{
    return std::make_unique<ChoiceParameter> (juce::ParameterID{ id, ParamIds::versionHint }, name, choices, 0);
}

// Skews that put a chosen value at the middle of the control (normalised 0.5).
constexpr float attackSkew = 0.10654584f;  // 15 ms
constexpr float releaseSkew = 0.16478810f; // 150 ms
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvoAudioProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (floatParam (ParamIds::threshold, "Threshold", Range (-20.0f, 0.0f, 0.1f, 1.0f), 0.0f, "dB"));
    layout.add (boolParam (ParamIds::split, "Split Bass", false));
    layout.add (boolParam (ParamIds::bypass, "Bypass", false));
    layout.add (floatParam (ParamIds::bass, "Bass Limiting", Range (0.0f, 100.0f, 1.0f, 1.0f), 0.0f, "%"));
    layout.add (boolParam (ParamIds::match, "Clip Gain Match", true));
    layout.add (floatParam (ParamIds::clipDrive, "Clip Drive", Range (0.0f, 20.0f, 0.1f, 1.0f), 0.0f, "dB"));
    layout.add (choiceParam (ParamIds::clipMode, "Clip Type", { "Soft", "Hard" }));
    layout.add (floatParam (ParamIds::attack, "Attack", Range (0.05f, 10000.0f, 0.01f, attackSkew), 15.0f, "ms"));
    layout.add (floatParam (ParamIds::release, "Release", Range (1.0f, 10000.0f, 0.1f, releaseSkew), 150.0f, "ms"));
    layout.add (boolParam (ParamIds::autoRelease, "Auto Release", true));
    layout.add (floatParam (ParamIds::bite, "Bite", Range (0.0f, 100.0f, 1.0f, 1.0f), 0.0f, "%"));
    layout.add (choiceParam (ParamIds::mode, "Mode", { "Clean", "Punch", "Loud" }));
    layout.add (floatParam (ParamIds::lookahead, "Look-ahead", Range (0.5f, 5.0f, 0.1f, 1.0f), 2.5f, "ms"));
    layout.add (floatParam (ParamIds::ceiling, "Ceiling", Range (-6.0f, 0.0f, 0.1f, 1.0f), -1.0f, "dB"));
    layout.add (boolParam (ParamIds::delta, "Delta", false));

    return layout;
}
