#pragma once

#include "engine/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace orvo
{
// tanh u for u >= 0 (and 0 for u <= 0), as 1 - 2 / (e^2u + 1) with e^w =
// 2^n e^f, |f| <= ln 2 / 2. Within 1.2e-7 of tanh, as close as the float
// tanh of the C library, which the shoulder scales by (1 - knee) to below a
// unit in the last place of its result; free of calls and branches, so that
// loops over it vectorise.
inline float shoulderTanh (float u) noexcept
{
    constexpr float largest = 20.0f; // tanh 20 rounds to 1
    constexpr float log2e = 1.44269504f;
    constexpr float ln2High = 0.693359375f; // few bits: n ln2High is exact
    constexpr float ln2Low = -2.12194440e-4f;

    // Clamped to 0 ... largest on the bit patterns, whose order as integers
    // is that of the non-negative floats, and without a select that the
    // compiler could turn back into a branch: the loops stay vectorisable.
    // Negative u and -NaN give 0, +NaN gives largest.
    std::int32_t bits, largestBits;
    std::memcpy (&bits, &u, sizeof (float));
    std::memcpy (&largestBits, &largest, sizeof (float));
    bits = std::max (bits, 0);
    const std::int32_t over = bits - largestBits;
    bits -= over & ~(over >> 31); // min (bits, largestBits)
    float clamped;
    std::memcpy (&clamped, &bits, sizeof (float));

    const float w = 2.0f * clamped;
    const int n = (int) (w * log2e + 0.5f); // w >= 0, so this rounds to nearest
    const float nf = (float) n;
    const float f = (w - nf * ln2High) - nf * ln2Low;

    // Taylor to f^7: the rest is below 6e-9 of e^f.
    float p = 1.0f / 5040.0f;
    p = p * f + 1.0f / 720.0f;
    p = p * f + 1.0f / 120.0f;
    p = p * f + 1.0f / 24.0f;
    p = p * f + 1.0f / 6.0f;
    p = p * f + 0.5f;
    p = p * f + 1.0f;
    p = p * f + 1.0f;

    const std::int32_t exponentBits = (n + 127) << 23;
    float twoToTheN;
    std::memcpy (&twoToTheN, &exponentBits, sizeof (float));

    return 1.0f - 2.0f / (p * twoToTheN + 1.0f);
}

// condition ? a : b on the bit patterns: the compiler keeps this as a vector
// blend, where a float select next to trapping arithmetic becomes a branch.
inline float selectBits (bool condition, float a, float b) noexcept
{
    std::int32_t aBits, bBits;
    std::memcpy (&aBits, &a, sizeof (float));
    std::memcpy (&bBits, &b, sizeof (float));
    const std::int32_t mask = -(std::int32_t) condition;
    const std::int32_t result = (aBits & mask) | (bBits & ~mask);
    float out;
    std::memcpy (&out, &result, sizeof (float));
    return out;
}

// The clipper's soft transfer curve for a clip level L and knee k (a fraction
// of L, 0 ... 1): straight up to k L, then a tanh shoulder that meets the
// straight part with the same slope and approaches +-L. A knee at the level
// is a hard clip. The constants are worked out once, so that a loop over the
// curve has no branch and no division but the one inside the tanh.
class SoftCurve
{
public:
    SoftCurve (float clipLevel, float kneeFraction) noexcept
        : level (clipLevel)
        , knee (juce::jlimit (0.0f, 1.0f, kneeFraction))
        , shoulder (1.0f - knee)
        , inverseLevel (1.0f / level)
        , inverseShoulder (shoulder > 0.0f ? 1.0f / shoulder : std::numeric_limits<float>::infinity())
    {
    }

    // Whether a sample of this magnitude is on the shoulder; below, the curve
    // is the identity.
    bool bends (float magnitude) const noexcept { return magnitude * inverseLevel > knee; }

    float operator() (float x) const noexcept
    {
        const float r = std::abs (x) * inverseLevel;
        const float bent = std::copysign (level * (knee + shoulder * shoulderTanh ((r - knee) * inverseShoulder)), x);
        return selectBits (r > knee, bent, x); // a NaN stays NaN
    }

private:
    float level, knee, shoulder, inverseLevel, inverseShoulder;
};

inline float softClip (float x, float level, float knee) noexcept
{
    return SoftCurve (level, knee) (x);
}

inline float hardClip (float x, float level) noexcept
{
    return juce::jlimit (-level, level, x);
}

// A 4x oversampled soft or hard clipper that fades between its clipped output
// and its own input delayed by the same latency, so that switching it off
// never changes the timing. Switched off and faded out it only delays its
// input; its filters rest until it is switched on again, and then pick up
// as if they had run all along.
class Clipper
{
public:
    // Set by the owner before process.
    float mixTarget = 0.0f; // 1 = clipping, 0 = passing the delayed input
    float clipLevel = 1.0f; // linear
    float knee = 0.7f;      // fraction of clipLevel where the soft curve bends
    bool hard = false;
    // Whether the filters may rest while switched off and faded out. The
    // output is the same either way; resting only saves the work.
    bool restsWhileOff = true;

    void prepare (double sampleRate, int blockSize);

    // Clears the oversampler, the dry delay, the mix and the shapes of the
    // past input; keeps the settings.
    void reset() noexcept;

    // Clips min (numChannels, 2) channels in place.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatency() const noexcept { return latency; }
    float getReductionDb() const noexcept { return reductionDb; }
    float getMix() const noexcept { return mix; }

    static constexpr int oversamplingFactor = 4;

private:
    void processChunk (float* const* channels, int numChannels, int numSamples) noexcept;
    void delayThroughRing (int channel, const float* in, float* out, int numSamples) noexcept;
    void passDelayedInput (float* const* channels, int numChannels, int numSamples) noexcept;
    void primeOversampler (int numChannels) noexcept;

    // The clipping a chunk gets, and from which input sample on.
    struct Shape
    {
        std::int64_t from = 0;
        float level = 1.0f;
        float knee = 0.7f;
        bool hard = false;
    };

    Shape currentShape() const noexcept;
    void noteShape (int numSamples) noexcept;
    float clipOversampled (const juce::dsp::AudioBlock<float>& block, int numChannels, const Shape& shape) noexcept;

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
    // The shapes of the last primeLength input samples, oldest first in a
    // ring, so that a replay clips each sample as it was clipped (or would
    // have been, had the filters run) when it arrived.
    std::vector<Shape> shapes;
    int newestShape = -1;
    std::int64_t samplesIn = 0;

    std::array<std::vector<float>, maxChannels> dryRings;
    int dryRingSize = 0;
    int dryPos = 0;
    juce::AudioBuffer<float> dryBuffer;

    // Second channel for mono calls: the oversampler always runs two.
    std::vector<float> scratchChannel;
    // The mix at each sample of the chunk being processed.
    std::vector<float> mixRamp;

    float mix = 0.0f;
    float mixCoefficient = 0.01f;
    float reductionDb = 0.0f;
};
} // namespace orvo
