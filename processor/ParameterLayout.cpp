#include "processor/DiscreteParameters.h"
#include "processor/PluginProcessor.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const orvo::ParameterSpec& spec)
{
    const juce::ParameterID id{ spec.id, ParamIds::versionHint };
    switch (spec.kind)
    {
        case orvo::ParameterKind::toggle:
            return std::make_unique<SwitchParameter> (id, spec.name, spec.defaultValue > 0.5f);
        case orvo::ParameterKind::choice:
        {
            juce::StringArray choices;
            for (int i = 0; i < spec.numChoices(); ++i)
                choices.add (spec.choices[(size_t) i]);
            return std::make_unique<ChoiceParameter> (id, spec.name, choices, (int) spec.defaultValue);
        }
        case orvo::ParameterKind::number:
            break;
    }
    return std::make_unique<juce::AudioParameterFloat> (
        id,
        spec.name,
        juce::NormalisableRange<float> (spec.minimum, spec.maximum, spec.step, spec.skew),
        spec.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (spec.unit));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvoAudioProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : orvo::parameterTable)
        layout.add (makeParameter (spec));
    return layout;
}
