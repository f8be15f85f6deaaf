#pragma once

#include "engine/OnePole.h"
#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvo
{
// The limiter's sample-by-sample stages after its detector. Each is plain
// data (numbers and pointers into buffers the limiter owns), so that a call
// copies it into a local and the compiler keeps it in registers across the
// stores into the gain rings; the limiter copies it back at the end.

// The envelope: follows the loudest detected peak of a window (40 ms in the
// limiter), rising at the attack rate and falling at a release that follows
// the brick-wall gain's, and gives the slow shaping gain that turns the
// sound down before the brick wall. The envelope glides in double: in float
// a slow release stalls short of its level once its step drops under half a
// unit in the last place.
struct PeakEnvelope
{
    // Loudest of the last `span` peaks, in constant time per peak and free of
    // data-dependent branches: the running maximum of the current block of
    // span pushes together with the largest of what is left of the previous
    // block, worked out once per block. window and suffix hold span values.
    float* window = nullptr; // the current block's values by position
    float* suffix = nullptr; // largest from each position to the end of the previous block
    int span = 1;
    int position = 0;
    float prefix = 0.0f; // largest of the current block so far

    double envelope = 0.0;

    // Set for each call.
    double attackCoefficient = 0.0;
    float releaseScale = 1.0f; // of the brick-wall gain's release time
    double sampleRate = 48000.0;
    bool shape = true;
    float shapeExponent = 1.0f;
    float ceiling = 1.0f;

    // The release coefficient of the last release time, and the shaping
    // gain of the last envelope: the release time settles at either end of
    // its range most of the time, the envelope often stands still, and the
    // exponential and the power are costly.
    float lastReleaseSeconds = -1.0f;
    double lastReleaseCoefficient = 0.0;
    double shapedEnvelope = -1.0;
    float shapedGain = 1.0f;

    static constexpr float shortestReleaseSeconds = 0.03f;
    static constexpr float longestReleaseSeconds = 4.0f;

    // Zeros stand in for the peaks before the first block: peaks are never negative.
    void clear() noexcept
    {
        std::fill (window, window + span, 0.0f);
        std::fill (suffix, suffix + span, 0.0f);
        position = 0;
        prefix = 0.0f;
        envelope = 0.0;
    }

    // The loudest peak of the window that ends on w. The detector never
    // gives a NaN, so any way of taking the maximum gives the same.
    ORVO_ALWAYS_INLINE float pushPeak (float w) noexcept
    {
        window[position] = w;
        prefix = position == 0 ? w : std::max (prefix, w);
        if (position == span - 1)
        {
            // The window is exactly this block; what it leaves behind
            // becomes the previous block.
            const float recent = prefix;
            float largest = 0.0f;
            for (int k = span - 1; k >= 0; --k)
            {
                largest = std::max (largest, window[k]);
                suffix[k] = largest;
            }
            position = 0;
            return recent;
        }
        const float recent = std::max (suffix[position + 1], prefix);
        ++position;
        return recent;
    }

    ORVO_ALWAYS_INLINE void follow (float w, float brickWallReleaseSeconds) noexcept
    {
        const float recentPeak = pushPeak (w);
        if (w > envelope)
        {
            envelope += (w - envelope) * (1.0 - attackCoefficient);
        }
        else if (envelope > recentPeak)
        {
            const float seconds =
                std::clamp (releaseScale * brickWallReleaseSeconds, shortestReleaseSeconds, longestReleaseSeconds);
            envelope += (recentPeak - envelope) * (1.0 - releaseCoefficient (seconds));
        }
    }

    ORVO_ALWAYS_INLINE double releaseCoefficient (float seconds) noexcept
    {
        if (seconds != lastReleaseSeconds)
        {
            lastReleaseSeconds = seconds;
            lastReleaseCoefficient = onePoleCoefficient (seconds, sampleRate);
        }
        return lastReleaseCoefficient;
    }

    // (ceiling / envelope)^exponent while shaping and over the ceiling, else 1.
    ORVO_ALWAYS_INLINE float shapingGain() noexcept
    {
        if (! (shape && envelope > ceiling))
            return 1.0f;
        if (envelope != shapedEnvelope)
        {
            shapedEnvelope = envelope;
            shapedGain = std::pow ((float) (ceiling / envelope), shapeExponent);
        }
        return shapedGain;
    }
};

// The brick-wall gain: the lowest gain required over the hold span (a
// monotonic queue of required gains by detector time), taken at once when
// lower and released towards when higher, at a release time that is either
// fixed or follows the density of recent gain reduction. The gain glides in
// double for the same reason as the envelope.
struct BrickWallGain
{
    float* holdValues = nullptr; // ring of `mask + 1` entries
    std::int64_t* holdTimes = nullptr;
    std::int64_t mask = 0;
    std::int64_t head = 0, tail = 0;

    double gain = 1.0;
    float density = 0.0f;

    // Set for each call.
    int holdSpan = 1;
    bool fixedRelease = false;
    float fixedReleaseSeconds = 0.1f;
    float releaseScale = 1.0f;
    float densityCoefficient = 0.0f;
    double sampleRate = 48000.0;

    float lastReleaseSeconds = -1.0f;
    double lastReleaseCoefficient = 0.0;

    static constexpr float fastestAutoReleaseSeconds = 0.03f;
    static constexpr float autoReleaseSpanSeconds = 0.17f;
    static constexpr float densityPerReduction = 6.0f;

    // Nothing but a single 1 held: a new 1 would take its place.
    void clear() noexcept
    {
        head = tail = 0;
        gain = 1.0;
        density = 0.0f;
    }

    ORVO_ALWAYS_INLINE float releaseSeconds() const noexcept
    {
        return fixedRelease ? fixedReleaseSeconds
                            : (fastestAutoReleaseSeconds + autoReleaseSpanSeconds * density) * releaseScale;
    }

    // Released fully and nothing held below 1.
    ORVO_ALWAYS_INLINE bool atRest() const noexcept
    {
        return gain == 1.0 && tail - head == 1 && holdValues[head & mask] == 1.0f;
    }

    // At rest, a new 1 would only move the held 1's time.
    ORVO_ALWAYS_INLINE void restUntil (std::int64_t t) noexcept { holdTimes[head & mask] = t; }

    // The brick-wall gain for a sample whose peak (detected at time t)
    // requires `required`.
    ORVO_ALWAYS_INLINE float step (float required, std::int64_t t, float seconds) noexcept
    {
        if (required == 1.0f && atRest())
        {
            restUntil (t);
            return 1.0f;
        }

        // Lowest required gain over the hold span.
        while (tail > head && holdValues[(tail - 1) & mask] >= required)
            --tail;
        holdValues[tail & mask] = required;
        holdTimes[tail & mask] = t;
        ++tail;
        while (holdTimes[head & mask] < t - holdSpan)
            ++head;
        const float held = holdValues[head & mask];

        if (held < gain)
            gain = held;
        else if (held > gain)
        {
            gain += (held - gain) * (1.0 - releaseCoefficient (seconds));
            // Even in double the release stalls short of 1, which would keep
            // the limiter from ever resting again. Once the gain reads 1 in
            // float it stays 1 while nothing is held, and any held gain (at
            // most 1 - 2^-24) takes its place at once: settling it there
            // changes nothing.
            if (held == 1.0f && (float) gain == 1.0f)
                gain = 1.0;
        }
        return (float) gain;
    }

    ORVO_ALWAYS_INLINE double releaseCoefficient (float seconds) noexcept
    {
        if (seconds != lastReleaseSeconds)
        {
            lastReleaseSeconds = seconds;
            lastReleaseCoefficient = onePoleCoefficient (seconds, sampleRate);
        }
        return lastReleaseCoefficient;
    }

    // The density of recent reduction, which the automatic release reads.
    ORVO_ALWAYS_INLINE float nextDensity (float brickWallGain) const noexcept
    {
        return std::clamp (density
                               + ((1.0f - brickWallGain) * densityPerReduction - density) * (1.0f - densityCoefficient),
                           0.0f,
                           1.0f);
    }

    ORVO_ALWAYS_INLINE void followDensity (float brickWallGain) noexcept { density = nextDensity (brickWallGain); }

    // count samples at rest: the density decays until a step leaves it where
    // it is, which every later step then does too.
    void settleDensity (int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const float next = nextDensity (1.0f);
            if (next == density)
                break;
            density = next;
        }
    }
};
} // namespace orvo
