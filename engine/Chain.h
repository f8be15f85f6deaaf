#pragma once

#include "engine/Clipper.h"
#include "engine/Limiter.h"
#include "engine/Settings.h"
#include "engine/SlidingMaximum.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace orvo
{
// The controls that shape the limiters, in their own units.
struct LimiterControls
{
    float attackMs = 15.0f;
    float releaseMs = 150.0f;
    bool autoRelease = true;
    float ceilingDb = -1.0f;
    float lookaheadMs = 2.5f;
    int mode = 0; // 0 Clean, 1 Punch, 2 Loud
};

// The record the chain hands on to its limiters, with the mode's character.
Settings makeLimiterSettings (const LimiterControls& controls) noexcept;

// The limiter section: a split limiter (which, with Split bass on, computes
// the gain that the bass band and the rest share between them), the main
// limiter, a safety clipper that rounds off what the modes let over the
// ceiling, and a ceiling limiter that holds the true-peak ceiling.
class Chain
{
public:
    static constexpr double mainMaxLookaheadMs = 5.0;
    static constexpr double ceilingMaxLookaheadMs = 1.0;
    static constexpr double crossoverHz = 140.0;

    Chain();

    // Prepares the limiters, the safety clipper and the split-bass state for
    // chunks of at most `chunkLength` samples, then resets.
    void prepare (double sampleRate, int chunkLength);

    void setSettings (const Settings& settings, bool split, float bass) noexcept;

    void reset() noexcept;

    // Runs the section in place on one sub-block (1 or 2 channels).
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Samples of delay through the whole section, whatever the settings.
    int getLatency() const noexcept;

    // Sum of what the four stages took off in the last call, dB (<= 0).
    float getReductionDb() const noexcept { return reductionDb; }

    bool isSplitOn() const noexcept { return splitOn; }
    float getBassAmount() const noexcept { return bassAmount; }

    Limiter splitLimiter;
    Limiter mainLimiter;
    Limiter ceilingLimiter;
    Clipper safetyClipper;

    // Deepest reduction given to each band in the last sub-block, dB (<= 0).
    std::atomic<float> bassReductionDb{ 0.0f };
    std::atomic<float> restReductionDb{ 0.0f };

private:
    struct Section
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    struct CrossoverState
    {
        std::array<Section, 2> low, high;
    };

    void prepareSplit (double sampleRate);
    void resetSplit() noexcept;
    void splitIntoBands (const float* const* channels, int numChannels, int numSamples) noexcept;
    void splitStereo (const float* const* channels, int numSamples) noexcept;
    template <int numChannels>
    void splitChannels (const float* const* channels, int numSamples) noexcept;
    void advanceBands (int numSamples) noexcept;
    void processSplitChunk (
        float* const* channels, int numChannels, int numSamples, float& minLow, float& minHigh) noexcept;
    static void sumBands (const float* frames, int numChannels, int numSamples, float* sum0, float* sum1) noexcept;
    static void bandPeakPairs (const float* frames, int numChannels, int numSamples, float* peaks) noexcept;
    void bandGains (const float* maxima, float power, int numSamples, float& minLow, float& minHigh) noexcept;
    void applyBandGains (const float* frames, int numChannels, int numSamples, float* const* channels) noexcept;
    void runOutputStages (float* const* channels, int numChannels, int numSamples) noexcept;

    int chunkLength = 0;
    float bassAmount = 0.0f;
    bool splitOn = false;
    float reductionDb = 0.0f;
    float stageReductions[4]{};

    // Split-bass state.
    float lowB0 = 0.0f, lowB1 = 0.0f, lowB2 = 0.0f;
    float highB0 = 0.0f, highB1 = 0.0f, highB2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    std::array<CrossoverState, 2> crossoverState{};
    // The bands as frames {channel 0 low, channel 0 high, channel 1 low,
    // channel 1 high}, kept for as long as the split limiter delays.
    std::vector<float> bandRing;
    int bandRingSize = 0;
    int bandPos = 0;
    std::array<std::vector<float>, 2> sumBuffers;
    std::vector<float> splitGains;
    // One chunk's frames at the split limiter's delay, and its band gains.
    std::vector<float> delayedFrames;
    std::vector<float> lowGains, highGains;
    SlidingMaximum bandPeaks;
    std::int64_t bandNow = 0;
    std::int64_t peaksUntil = 0;
    int peakSpan = 16;
    float lowShare = 0.5f;
    float shareCoefficient = 0.0f;
    float powBase = -1.0f, powPower = -1.0f, powValue = 1.0f;
};
} // namespace orvo
