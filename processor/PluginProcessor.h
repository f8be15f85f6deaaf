#pragma once

#include "engine/Mastering.h"
#include "engine/Parameters.h"
#include "family/ThemeState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class OrvoAudioProcessor : public juce::AudioProcessor
{
public:
    OrvoAudioProcessor();
    ~OrvoAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The processor createPluginFilter made last on the calling thread, handed
    // out once. A format wrapper that gets only the framework's handle for an
    // instance it created reaches the processor behind it this way.
    static OrvoAudioProcessor* takeCreatedOnThisThread() noexcept;

    const juce::String getName() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static constexpr double defaultSampleRate = orvo::Mastering::defaultSampleRate;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    // Back to the state the last prepareToPlay left, without allocating.
    void reset() override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    // Only where the host's bypass switch is not the "bypass" parameter (LV2):
    // the same latency-aligned crossfade, on while the host's switch is.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlockBypassed;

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

    juce::AudioProcessorValueTreeState parameters;
    ThemeState theme;

    // The engine behind the plug-in and the meters it publishes; readers
    // take snapshots from the feed.
    orvo::Mastering& getEngine() noexcept { return engine; }
    const orvo::Mastering& getEngine() const noexcept { return engine; }
    orvo::MeterFeed& getMeters() noexcept { return engine.meters(); }

    // The parameters as the engine's controls; a value a host left NaN
    // counts as the parameter's default.
    orvo::Controls readControls() const noexcept;

private:
    // The raw values behind the parameters, in table order, looked up once.
    std::array<const std::atomic<float>*, orvo::parameterTable.size()> raw{};
    orvo::Mastering engine;
    bool hostBypassed = false; // audio thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoAudioProcessor)
};
