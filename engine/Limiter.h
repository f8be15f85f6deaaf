#pragma once

#include "engine/HannSmoother.h"
#include "engine/Settings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace orvo
{
// Stereo-linked look-ahead brick-wall limiter. An 8x interpolating detector
// finds the peaks between samples, a slow shaping gain can turn the sound
// down before the brick wall, and the brick-wall gain (held, released, then
// smoothed by a Hann window as long as the look-ahead) keeps every detected
// peak at 0.994 x the ceiling. The delay is always the maximum look-ahead plus
// the detector's 32 samples, whatever the look-ahead setting.
//
// With a gain buffer passed to process() it runs as a gain computer: the audio
// comes out delayed but ungained and the buffer receives the gain per sample.
class Limiter
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int detectorDelay = 32;

    Limiter();

    // Largest look-ahead; takes effect at the next prepare().
    void setMaxLookaheadMs (double ms) noexcept { maxLookaheadMs = ms; }
    double getMaxLookaheadMs() const noexcept { return maxLookaheadMs; }

    void prepare (double newSampleRate);
    void reset();

    // Never clears state: a new look-ahead only rebuilds the smoothing window.
    void setSettings (const Settings& newSettings) noexcept;
    const Settings& getSettings() const noexcept { return settings; }

    // In place on numChannels (1 or 2) channels. With gainOut null the
    // channels receive the limited signal; otherwise they receive the delayed
    // input and gainOut[i] the gain that belongs to sample i.
    void process (float* const* channels, int numChannels, int numSamples, float* gainOut) noexcept;

    int getMaxLookahead() const noexcept { return maxLookahead; }
    int getLookahead() const noexcept { return lookahead; }
    int getPadDelay() const noexcept { return padDelay; } // maximum look-ahead - look-ahead
    int getPeakWindow() const noexcept { return peakWindow; }
    int getRingSize() const noexcept { return ringSize; }
    int getDelay() const noexcept { return maxLookahead + detectorDelay; }
    float getReductionDb() const noexcept { return reductionDb; }
    float getShapeGain() const noexcept { return shapeGain; }

    // Takes the detected peaks from source, a limiter that runs just before
    // this one on the same blocks and whose output is this one's input,
    // whenever that output is its input unchanged: the history is then the
    // same as the source's its delay ago, and so are the peaks. Null detects
    // here, always.
    void sharePeaksWith (const Limiter* source) noexcept { peakSource = source; }

    // For a limiter that never shapes and that no other limiter takes its
    // peaks from: a channel whose history is too quiet for any of its peaks
    // to reach the ceiling skips the detector. Its peaks then read as 0,
    // which leaves every gain as it would have been; only the stored peaks
    // differ, and the envelope, which nothing reads without shaping, is not
    // followed at all; nor, while the release is fixed, is the density that
    // only the automatic release reads (a limiter that is to switch to the
    // automatic release later should not skip).
    void setSkipsQuietDetection (bool enabled) noexcept { skipsQuietDetection = enabled; }

    // For a limiter after another that holds the same level: peaks up to
    // this fraction over the ceiling pass untouched, so that the rounding
    // steps the first one leaves do not set this one working. 0 by default.
    void setOvershootTolerance (float fraction) noexcept { overshootTolerance = fraction; }

    // The detector and the smoothing have a second build for processors with
    // 8-wide vectors and fused multiply-add, picked at run time. Switching it
    // off runs the baseline build, which is what other processors get.
    static bool wideKernelsAvailable() noexcept;
    void setWideKernels (bool enabled) noexcept;
    bool usesWideKernels() const noexcept { return wideKernels; }

    // Within the wide build, the detector's 16-wide one (AVX-512) where the
    // processor has it, on by default: the same peaks at twice the width.
    void setWidestKernels (bool enabled) noexcept;
    bool usesWidestKernels() const noexcept { return wideKernels && widestKernels; }

    static constexpr int foldedLanes = 8;     // the widest vector the stored taps fill
    static constexpr int maxDetectedRun = 64; // samples the detector takes at once

private:
    static constexpr int numPhases = 7;
    static constexpr int numTaps = 64;
    static constexpr int halfTaps = numTaps / 2;
    static constexpr int historyLength = 128;
    // Samples detected together; the doubled history keeps a chunk and the
    // 63 samples before it contiguous.
    static constexpr int chunkLength = maxDetectedRun;

    static constexpr int windowGranule = 8;

    struct Channel
    {
        Channel();

        // Phase k + 1 of 8 between x(n - 32) and x(n - 31), tap j on x(n - 63 + j).
        std::array<std::array<float, numTaps>, numPhases> taps;

        // The taps folded around their centre (phase k mirrors phase 8 - k),
        // which halves the work: for each j, phases 1..4 on x_j + x_63-j,
        // then phases 1..3 on x_j - x_63-j, each copied across a vector.
        alignas (32) float foldedTaps[halfTaps][7][foldedLanes];

        alignas (16) std::array<float, 2 * historyLength> history;
        int historyPos = 0;

        // inputRing: gained input by sample counter. outputRing and dryRing:
        // the gained and the ungained delayed signal, by the time of the
        // sample they hold, read back a fixed delay later.
        std::vector<float> inputRing, outputRing, dryRing;

        // Highest of |x(n - 32)| and the seven phases for count samples, the
        // first of which is at history offset first (its x(n - 63)).
        void detect (bool wide, bool widest, int first, int count, float* peaks) const noexcept;

        // Whether count samples from history offset first, and the 63 before
        // them, are all within +-level (false for a NaN).
        bool quietFrom (int first, int count, float level) const noexcept;
    };

    struct MonotonicQueue
    {
        std::vector<float> values;
        std::vector<std::int64_t> times;
        std::int64_t head = 0, tail = 0;

        void clear (int size);
    };

    // Largest value of the last `span` pushes, a fixed span: the running
    // maximum of the current block of `span` pushes together with the largest
    // of what is left of the previous block, which is worked out once per
    // block. Constant time per push and free of data-dependent branches.
    struct BlockMaximum
    {
        std::vector<float> block;  // the current block's values by position
        std::vector<float> suffix; // largest from each position to the end of the previous block
        int span = 1;
        int position = 0;
        float prefix = 0.0f; // largest of the current block so far

        void clear (int newSpan);
    };

    bool canSharePeaks (std::int64_t callStart, int numSamples, int numChannels, int count) const noexcept;
    int lookaheadFromSettings() const noexcept;
    static double detectorGainBound (const Channel& channel) noexcept;

    double maxLookaheadMs = 5.0;
    double sampleRate = 0.0;
    Settings settings;

    std::array<Channel, maxChannels> channels;
    HannSmoother smoother;            // the brick-wall gain over the look-ahead
    std::vector<float> shapeRing;     // shaping gain by detector time
    std::vector<float> gainRing;      // brick-wall gain by sample counter, written twice
    std::vector<float> outGainRing;   // total gain, stored like outputRing
    std::vector<float> detectedPeaks; // by sample counter
    MonotonicQueue holdQueue;
    BlockMaximum peakMaximum; // detected peaks over the peak window

    std::int64_t now = 0;
    std::int64_t lastWritten = -1;  // latest sample time written to the delay rings
    std::int64_t lastReducedAt = 0; // latest sample counter with a brick-wall gain below 1

    // For a limiter that takes its peaks from this one: the latest output
    // that was not the delayed input unchanged, the latest input sample
    // gained by other than 1, and when the number of channels last changed.
    const Limiter* peakSource = nullptr;
    std::int64_t lastChangedOutput = 0;
    std::int64_t lastUngainedBreak = 0;
    std::int64_t channelsChangedAt = 0;
    int lastNumChannels = 0;
    int maxLookahead = 0;
    int lookahead = 0;
    int padDelay = 0;
    int peakWindow = 0;
    int ringSize = 0;

    double envelope = 0.0;
    float shapeGain = 1.0f;
    double gain = 1.0;
    float density = 0.0f;
    float inputGain = 1.0f;
    float reductionDb = 0.0f;

    bool wideKernels = wideKernelsAvailable();
    bool widestKernels = false;
    bool skipsQuietDetection = false;
    float overshootTolerance = 0.0f;
    // No detected peak exceeds this times the largest magnitude in its history.
    double peakBound = 0.0;
};
} // namespace orvo
