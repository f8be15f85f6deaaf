#pragma once

#include "family/Bypasser.h"
#include "family/DeltaStage.h"
#include "family/ThemeState.h"
#include "processor/ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class OrvoAudioProcessor : public juce::AudioProcessor
{
public:
    OrvoAudioProcessor();
    ~OrvoAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The limiter engine, called by the block frame once per block.
    void processCore (juce::AudioBuffer<float>& buffer);

    juce::AudioProcessorValueTreeState parameters;
    family::Bypasser bypasser;
    family::DeltaStage deltaStage;
    std::atomic<int> blocksProcessed{ 0 };
    ThemeState theme;

private:
    // Engine half of prepareToPlay; returns the latency in samples.
    int prepareEngine (double sampleRate, int samplesPerBlock);
    // Delta stage, then the engine.
    void processStep (juce::AudioBuffer<float>& buffer, int latency);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoAudioProcessor)
};
