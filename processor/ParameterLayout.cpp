/*
 * Builds the plug-in's parameter layout from orvo::parameterTable, one parameter per row and in
 * table order. The row's kind picks the class: toggles and choices become SwitchParameter and
 * ChoiceParameter, which report the state they hold, and numbers become float parameters with the
 * row's range, step, skew and unit label.
 */
#include "processor/DiscreteParameters.h"
#include "processor/PluginProcessor.h"

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const orvo::ParameterRow& entry)
{
    const juce::ParameterID id{ entry.id, ParamIds::versionHint };
    switch (entry.kind)
    {
        case orvo::ParameterKind::toggle:
            // The switch starts on only when the row's default exceeds 0.5, so a default of 1
            // gives on and 0 gives off.
            return std::make_unique<SwitchParameter> (id, entry.name, entry.defaultValue > 0.5f);
        case orvo::ParameterKind::choice:
        {
            juce::StringArray choices;
            for (int i = 0; i < entry.numChoices(); ++i)
                choices.add (entry.choices[(size_t) i]);
            // The default is truncated to an index, so 2.0 selects the third choice and 1.9
            // selects the second.
            return std::make_unique<ChoiceParameter> (id, entry.name, choices, (int) entry.defaultValue);
        }
        case orvo::ParameterKind::number:
            // A number row leaves the switch and gets the float parameter below.
            break;
    }
    return std::make_unique<juce::AudioParameterFloat> (
        id,
        entry.name,
        juce::NormalisableRange<float> (entry.minimum, entry.maximum, entry.step, entry.skew),
        entry.defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (entry.unit));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvoAudioProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& entry : orvo::parameterTable)
        layout.add (makeParameter (entry));
    return layout;
}
