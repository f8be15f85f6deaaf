#pragma once

#include "engine/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace orvo
{
// The clipper's soft transfer curve for a sample x, clip level L and knee k
// (a fraction of L): straight up to k L, then a tanh shoulder that meets the
// straight part with the same slope and approaches +-L.
inline float softClip (float x, float level, float knee) noexcept
{
    const float r = std::abs (x) / level;
    if (r <= knee)
        return x;

    const float shoulder = 1.0f - knee;
    if (shoulder <= 0.0f) // a knee at the clip level is a hard clip
        return std::copysign (level, x);

    return std::copysign (level * (knee + shoulder * std::tanh ((r - knee) / shoulder)), x);
}

inline float hardClip (float x, float level) noexcept
{
    return juce::jlimit (-level, level, x);
}

// A 4x oversampled soft or hard clipper that fades between its clipped output
// and its own input delayed by the same latency, so that switching it off
// never changes the timing.
class Clipper
{
public:
    // Set by the owner before process.
    float mixTarget = 0.0f; // 1 = clipping, 0 = passing the delayed input
    float clipLevel = 1.0f; // linear
    float knee = 0.7f;      // fraction of clipLevel where the soft curve bends
    bool hard = false;

    void prepare (double sampleRate, int blockSize);

    // Clears the oversampler, the dry delay and the mix; keeps the settings.
    void reset() noexcept;

    // Clips min (numChannels, 2) channels in place.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatency() const noexcept { return latency; }
    float getReductionDb() const noexcept { return reductionDb; }
    float getMix() const noexcept { return mix; }

    static constexpr int oversamplingFactor = 4;

private:
    void processChunk (float* const* channels, int numChannels, int numSamples) noexcept;
    void passDelayedInput (float* const* channels, int numChannels, int numSamples) noexcept;
    void primeOversampler (int numChannels) noexcept;
    float clipOversampled (const juce::dsp::AudioBlock<float>& block, int numChannels, float level) noexcept;

    static constexpr int maxChannels = 2;

    std::unique_ptr<HalfBandOversampler> oversampler;
    int latency = 0;
    int preparedBlockSize = 0;
    // Input samples replayed through the filters when the clipper wakes from
    // being switched off, so that it carries on as if it had never stopped.
    int primeLength = 0;
    // Set while switched off and settled: the filters are not run, and must
    // be primed from the input history before they are used again.
    bool filtersIdle = false;

    std::array<std::vector<float>, maxChannels> dryRings;
    int dryRingSize = 0;
    int dryPos = 0;
    juce::AudioBuffer<float> dryBuffer;

    // Second channel for mono calls: the oversampler always runs two.
    std::vector<float> scratchChannel;

    float mix = 0.0f;
    float mixCoefficient = 0.01f;
    float reductionDb = 0.0f;
};
} // namespace orvo
