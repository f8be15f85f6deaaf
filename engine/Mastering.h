#pragma once

#include "engine/Bypasser.h"
#include "engine/Chain.h"
#include "engine/Clipper.h"
#include "engine/Controls.h"
#include "engine/DeltaStage.h"
#include "engine/Enhancer.h"
#include "engine/LinearRamp.h"
#include "engine/Loudness.h"
#include "engine/MeterFeed.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace orvo
{
// The whole product without a plug-in around it: the bypass crossfade, the
// delta stage, Bite, the clip drive and clipper, the threshold gain, the
// limiter chain and the meters, in that order, on the audio thread. Controls
// are taken at the next block; the meters go out through a MeterFeed.
class Mastering
{
public:
    static constexpr double defaultSampleRate = 48000.0;

    Mastering() = default;

    // The controls the next block (or reset) runs with.
    void setControls (const Controls& newControls) noexcept { controls = newControls; }
    const Controls& getControls() const noexcept { return controls; }

    // Sizes every stage for the rate and blocks of up to `maximumBlockSize`
    // samples (longer ones still work), then resets. A rate no audio can have
    // is taken for defaultSampleRate. Returns the latency in samples.
    int prepare (double sampleRate, int maximumBlockSize);
    // Back to the state prepare left, for the current controls, without allocating.
    void reset() noexcept;
    bool isPrepared() const noexcept { return chunkLength > 0; }

    // Samples of delay from input to output; 0 until prepared.
    int getLatency() const noexcept { return latency; }
    // The delay the bypass and delta paths give the input: the latency the
    // host was told, which prepare sets to getLatency().
    void setDryDelay (int samples) noexcept { dryDelay = samples; }

    // Runs one block in place. `numInputChannels` is how many of the
    // buffer's channels carry input (at most two are processed);
    // `hostBypassed` fades to the dry signal as the bypass control does.
    void process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool hostBypassed = false);

    MeterFeed& meters() noexcept { return feed; }
    const MeterFeed& meters() const noexcept { return feed; }

    // The stages, for tests that look inside.
    const Bypasser& getBypasser() const noexcept { return bypasser; }
    const DeltaStage& getDeltaStage() const noexcept { return deltaStage; }
    const Chain& getChain() const noexcept { return chain; }

private:
    // Meter values gathered over one 10 ms tick.
    struct Tick
    {
        int length = 480;
        int samples = 0;
        float clipInPeak = 0.0f, limitInPeak = 0.0f, outPeak = 0.0f;       // linear
        float clipGr = 0.0f, limitGr = 0.0f, bassGr = 0.0f, restGr = 0.0f; // dB
    };

    // Bypass history, then the delta stage and the chain unless fully dry;
    // at most as many samples as the history can line up.
    void processPiece (juce::AudioBuffer<float>& buffer, int numInputChannels, bool bypassOn);
    // Delta stage, then the chain.
    void processStep (juce::AudioBuffer<float>& buffer, int numInputChannels);
    // Bite to the loudness meter, in sub-blocks that end on the meter ticks.
    void processChain (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    void processSubBlock (float* const* channels, int numChannels, int numSamples) noexcept;
    void applyControls() noexcept;
    void resetChain() noexcept;
    void commitTick() noexcept;
    void prepareMetering() noexcept;
    void publishLoudness() noexcept;

    Controls controls;
    Bypasser bypasser;
    DeltaStage deltaStage;
    Enhancer enhancer;
    Clipper clipper;
    Chain chain;
    LinearRamp thresholdGain, driveGain, matchGain;
    Loudness loudness;
    MeterFeed feed;

    Tick tick;
    float outPeakMax = 0.0f; // linear, since the last reset
    int chunkLength = 0;     // 0 until prepared
    int latency = 0;
    int dryDelay = 0;
    double rate = defaultSampleRate;
};
} // namespace orvo
