#pragma once

#include "engine/HannSmoother.h"
#include "engine/LimiterStages.h"
#include "engine/Settings.h"
#include "engine/TruePeakDetector.h"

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
    static constexpr int detectorDelay = TruePeakDetector::delay;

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

    static constexpr int maxDetectedRun = TruePeakDetector::maxDetectedRun; // samples the detector takes at once

private:
    // Samples the stages take at a time: the detector's run.
    static constexpr int chunkLength = maxDetectedRun;
    static constexpr int windowGranule = 8;

    // The gained input by sample counter; the gained and the ungained
    // delayed signal by the time of the sample they hold, read back a fixed
    // delay later.
    struct DelayLine
    {
        std::vector<float> inputRing, outputRing, dryRing;
    };

    // What every stage reads during one call, worked out from the settings
    // and the rate at its start.
    struct CallSettings
    {
        std::int64_t mask = 0;
        std::int64_t start = 0; // the sample counter at the call's first sample
        int numSamples = 0, numChannels = 0;
        float ceiling = 1.0f;
        float actsAbove = 1.0f; // peaks up to here pass untouched
        float targetGain = 1.0f, inputCoefficient = 0.0f;
        bool skipQuiet = false, followEnvelope = true, followDensity = true;
        float quietLevel = 0.0f;
        float* gainOut = nullptr;
        const float* outputs[maxChannels] = {}; // the delayed signal read back
    };

    CallSettings beginCall (int numChannels, int numSamples, float* gainOut) noexcept;

    // The stages, chunk by chunk. Input: the input gain's glide.
    void glideInputGain (const CallSettings&, int count, float* inputGains) noexcept;
    // Detector: the gained chunk into the rings and the history, and its
    // peaks (or the source limiter's, when they are the same).
    void detectChunk (
        const CallSettings&, float* const* io, int start, int count, const float* inputGains, float* peaks) noexcept;
    // Envelope and brick-wall gain: a shaping gain and a brick-wall gain per
    // sample, into the shape and gain rings.
    void computeGains (const CallSettings&, const float* peaks, int count) noexcept;
    // Gain writer: the smoothed gains applied to the delayed signal, and the
    // chunk's output read back a fixed delay later; returns the lowest gain.
    float writeChunk (const CallSettings&, float* const* io, int start, int count) noexcept;
    // The samples a shorter look-ahead has left unwritten, before the first chunk.
    float fillLookaheadGap (const CallSettings&) noexcept;
    float writeDelayedRun (int slot, const float* smoothed, int length) noexcept;

    bool canSharePeaks (std::int64_t callStart, int numSamples, int numChannels, int count) const noexcept;
    int lookaheadFromSettings() const noexcept;

    double maxLookaheadMs = 5.0;
    double sampleRate = 0.0;
    Settings settings;

    std::array<TruePeakDetector, maxChannels> detectors;
    std::array<DelayLine, maxChannels> delayLines;
    HannSmoother smoother;            // the brick-wall gain over the look-ahead
    std::vector<float> shapeRing;     // shaping gain by detector time
    std::vector<float> gainRing;      // brick-wall gain by sample counter, written twice
    std::vector<float> outGainRing;   // total gain, stored like outputRing
    std::vector<float> detectedPeaks; // by sample counter

    PeakEnvelope envelope;                            // over recentPeaks and recentPeakSuffix
    std::vector<float> recentPeaks, recentPeakSuffix; // the envelope's window of detected peaks
    BrickWallGain brickWall;                          // over holdValues and holdTimes
    std::vector<float> holdValues;
    std::vector<std::int64_t> holdTimes;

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

    float shapeGain = 1.0f;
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
