/*
 * Implements the processor that hosts create through createPluginFilter. It owns the parameter
 * tree, a theme and an orvo::Mastering engine, and forwards each host call to the engine. Before
 * prepareToPlay, reset and processBlock, the current parameter values are read as controls and
 * handed to the engine, so each step runs on the values as they stand when it starts. The latency
 * the engine reports from prepare is the latency the host is told. State is saved as the parameter
 * tree's XML and restored only after SavedState has read, checked and sanitised it.
 */
#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "family/ScalingEditor.h"
#include "processor/SavedState.h"

#include <utility>

namespace
{
// Set by createPluginFilter and cleared by takeCreatedOnThisThread. It is thread_local, so
// instances made on two threads at once never hand out each other's pointer.
thread_local OrvoAudioProcessor* createdOnThisThread = nullptr;

constexpr const char* stateType = "STATE";
// Hosts reject a program list whose only program has no name.
constexpr const char* programName = "Default";
} // namespace

OrvoAudioProcessor::OrvoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, stateType, createLayout())
{
    // raw follows parameterTable's order, so index i here is row i of the table; readControls
    // depends on that match.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = parameters.getRawParameterValue (orvo::parameterTable[i].id);
    theme.seed (parameters.state);
}

OrvoAudioProcessor::~OrvoAudioProcessor() = default;

const juce::String OrvoAudioProcessor::getName() const
{
    return "RO Dizedad";
}

bool OrvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    // Only mono or stereo is accepted, and the output must match the input, so a mono input with a
    // stereo output is refused.
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == in;
}

void OrvoAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    engine.setControls (readControls());
    const int latency = engine.prepare (sampleRate, samplesPerBlock);
    // The latency is pushed to the host only when it differs from what was last reported.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void OrvoAudioProcessor::reset()
{
    // Controls are set before the reset so the reset state follows the current parameters rather
    // than the last block's.
    engine.setControls (readControls());
    engine.reset();
}

void OrvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.setControls (readControls());
    // The dry path is delayed by the reported latency, which lines it up with the processed signal
    // for the bypass crossfade.
    engine.setDryDelay (getLatencySamples());
    engine.process (buffer, getMainBusNumInputChannels(), hostBypassed);
}

void OrvoAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The flag is up for this one call only, so processBlock hands the engine a bypassed block and
    // the next ordinary block runs unbypassed.
    hostBypassed = true;
    processBlock (buffer, midi);
    hostBypassed = false;
}

juce::AudioProcessorParameter* OrvoAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 client writes the host's switch into the bypass parameter
    // before every block, which would undo the plug-in's own switch; there
    // the host's switch arrives through processBlockBypassed instead.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return parameters.getParameter (ParamIds::bypass);
}

const juce::String OrvoAudioProcessor::getProgramName (int)
{
    return programName;
}

juce::AudioProcessorEditor* OrvoAudioProcessor::createEditor()
{
    return new family::ScalingEditor (
        *this,
        std::make_unique<OrvoAudioProcessorEditor> (EditorModel{ parameters, getMeters(), theme }));
}

void OrvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    // An invalid tree writes nothing, and destData stays as it was.
    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A null result means the blob failed SavedState's reading or checks; the current state is
    // then left untouched.
    const auto xml = SavedState::readXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Compared without regard to case; JUCE's hasTagName asserts on a case
    // mismatch, so the comparison is spelled out.
    if (! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    // Out-of-range and unreadable values are replaced before replaceState, so the tree never takes
    // them.
    SavedState::sanitise (state, parameters);
    parameters.replaceState (state);
}

OrvoAudioProcessor* OrvoAudioProcessor::takeCreatedOnThisThread() noexcept
{
    // The pointer is handed out once: a second call on the same thread returns null until
    // createPluginFilter runs there again.
    return std::exchange (createdOnThisThread, nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    createdOnThisThread = new OrvoAudioProcessor();
    return createdOnThisThread;
}
