#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "family/ScalingEditor.h"
#include "processor/SavedState.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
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
    bypasser.setParameter (parameters.getRawParameterValue (ParamIds::bypass));
    deltaStage.setParameter (parameters.getRawParameterValue (ParamIds::delta));
    theme.seed (parameters.state);
    connectEngine();
}

OrvoAudioProcessor::~OrvoAudioProcessor() = default;

const juce::String OrvoAudioProcessor::getName() const
{
    return "RO Dizedad";
}

bool OrvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == in;
}

void OrvoAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A rate no audio can have is taken for the rate an unprepared instance assumes.
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : defaultSampleRate;

    const int latency = prepareEngine (rate, samplesPerBlock);
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    deltaStage.prepare (latency);
    bypasser.prepare (rate);
}

void OrvoAudioProcessor::reset()
{
    deltaStage.reset();
    resetEngine();
    bypasser.reset();
}

void OrvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int latency = getLatencySamples();
    const bool bypassOn = bypasser.isOn() || hostBypassed;

    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0)
    {
        processStep (buffer, latency);
        return;
    }

    // The dry history can line up only so many samples at once; a longer
    // block goes through in pieces of that size.
    const int numSamples = buffer.getNumSamples();
    const int longest = bypasser.longestAlignedBlock (latency);
    if (numSamples <= longest)
    {
        processPiece (buffer, latency, bypassOn);
        return;
    }

    for (int start = 0; start < numSamples; start += longest)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(),
                                        buffer.getNumChannels(),
                                        start,
                                        std::min (longest, numSamples - start));
        processPiece (piece, latency, bypassOn);
    }
}

void OrvoAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, int latency, bool bypassOn)
{
    const int start = bypasser.record (buffer);

    if (bypassOn && bypasser.isFullyDry())
    {
        bypasser.writeDry (buffer, start, latency);
        return;
    }

    processStep (buffer, latency);
    bypasser.crossfade (buffer, start, latency, bypassOn);
}

void OrvoAudioProcessor::processStep (juce::AudioBuffer<float>& buffer, int latency)
{
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0 || ! deltaStage.isPrepared())
    {
        processCore (buffer);
        return;
    }

    deltaStage.capture (buffer, latency);
    processCore (buffer);
    if (deltaStage.isOn())
        deltaStage.apply (buffer);
}

void OrvoAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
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
    return new family::ScalingEditor (*this, std::make_unique<OrvoAudioProcessorEditor> (*this));
}

void OrvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedState::readXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Compared without regard to case; JUCE's hasTagName asserts on a case
    // mismatch, so the comparison is spelled out.
    if (! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    SavedState::sanitise (state, parameters);
    parameters.replaceState (state);
}

OrvoAudioProcessor* OrvoAudioProcessor::takeCreatedOnThisThread() noexcept
{
    return std::exchange (createdOnThisThread, nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    createdOnThisThread = new OrvoAudioProcessor();
    return createdOnThisThread;
}
