#pragma once

#include "engine/Chain.h"
#include "engine/Clipper.h"
#include "engine/Enhancer.h"
#include "engine/LinearRamp.h"
#include "engine/Loudness.h"
#include "family/Bypasser.h"
#include "family/DeltaStage.h"
#include "family/ThemeState.h"
#include "processor/ParameterIds.h"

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

    static constexpr double defaultSampleRate = 48000.0;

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

    // The limiter engine, called by the block frame once per block.
    void processCore (juce::AudioBuffer<float>& buffer);

    juce::AudioProcessorValueTreeState parameters;
    family::Bypasser bypasser;
    family::DeltaStage deltaStage;
    std::atomic<int> blocksProcessed{ 0 };
    ThemeState theme;

private:
    bool hostBypassed = false; // audio thread only

    // Engine half of prepareToPlay; returns the latency in samples.
    int prepareEngine (double sampleRate, int samplesPerBlock);
    // Every engine stage back to where a fresh instance starts, for the
    // current parameters.
    void resetEngine() noexcept;
    // Bypass history, then the delta stage and the engine unless fully dry;
    // at most as many samples as the history can line up.
    void processPiece (juce::AudioBuffer<float>& buffer, int latency, bool bypassOn);
    // Delta stage, then the engine.
    void processStep (juce::AudioBuffer<float>& buffer, int latency);

    //==============================================================================
    // Limiter engine and display feed. The engine runs on the audio thread
    // only; the editor reads the feed's atomics and takes peaks and holds by
    // exchanging them with 0.
public:
    static constexpr int historySize = 500; // 10 ms a point: five seconds

    orvo::Clipper clipper;
    orvo::Chain chain;
    orvo::Enhancer enhancer;
    orvo::LinearRamp thresholdGain, driveGain, matchGain;
    orvo::Loudness loudness;

    using History = std::array<std::atomic<float>, historySize>;
    History clipInHistory, clipOutHistory, limitInHistory, outHistory, limitGrHistory; // dB
    std::atomic<int> historyIndex{ 0 };                                                // slot written next

    std::atomic<float> inPeakL{ 0.0f }, inPeakR{ 0.0f }, outPeakL{ 0.0f }, outPeakR{ 0.0f };            // linear
    std::atomic<float> clipGrHold{ 0.0f }, limitGrHold{ 0.0f }, bassGrHold{ 0.0f }, restGrHold{ 0.0f }; // dB
    std::atomic<float> outPeakMaxDb{ -120.0f };
    std::atomic<bool> resetRequested{ false };

private:
    struct RawValues
    {
        std::atomic<float>* threshold = nullptr;
        std::atomic<float>* split = nullptr;
        std::atomic<float>* bass = nullptr;
        std::atomic<float>* match = nullptr;
        std::atomic<float>* clipMode = nullptr;
        std::atomic<float>* clipDrive = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* autoRelease = nullptr;
        std::atomic<float>* ceiling = nullptr;
        std::atomic<float>* bite = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* lookahead = nullptr;
    };

    // One block's view of the parameters, in their own units.
    struct BlockValues
    {
        float thresholdDb, clipDriveDb, bitePercent, bass;
        bool split, match, hardClip;
        orvo::LimiterControls limiter;
    };

    // Meter values gathered over one 10 ms tick.
    struct Tick
    {
        int length = 480;
        int samples = 0;
        float clipInPeak = 0.0f, limitInPeak = 0.0f, outPeak = 0.0f;       // linear
        float clipGr = 0.0f, limitGr = 0.0f, bassGr = 0.0f, restGr = 0.0f; // dB
    };

    // Looks up the raw parameter values and sets the feed's initial values.
    void connectEngine();
    BlockValues readBlockValues() const noexcept;
    void applyBlockValues (const BlockValues& values) noexcept;
    void processSubBlock (float* const* channels, int numChannels, int numSamples, const BlockValues& values) noexcept;
    void commitTick() noexcept;
    void prepareMetering (double sampleRate) noexcept;

    RawValues raw;
    Tick tick;
    float outPeakMax = 0.0f; // linear, since the last reset
    int chunkLength = 0;     // 0 until prepared
    double engineRate = defaultSampleRate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoAudioProcessor)
};
