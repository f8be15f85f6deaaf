#include "engine/Limiter.h"

#include "engine/Decibels.h"
#include "engine/HannSmoother.h"
#include "engine/OnePole.h"
#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace orvo
{
namespace
{
// Output level held, relative to the ceiling: a margin for what falls between
// the detector's eight phases.
constexpr float ceilingMargin = 0.994f;

constexpr double inputGainSmoothingSeconds = 0.01;
constexpr double densitySmoothingSeconds = 0.15;
constexpr double shortestAttackSeconds = 0.00005;
constexpr double longestAttackSeconds = 10.0;
constexpr float fixedReleaseThresholdMs = 0.5f;
constexpr double peakWindowSeconds = 0.04;
constexpr int minimumSpan = 8;
constexpr int ringMargin = 64;

int msToSamples (double ms, double sampleRate) noexcept
{
    return (int) std::lround (ms * 0.001 * sampleRate);
}

int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

#if defined(__GNUC__)
#define ORVO_NEVER_INLINE __attribute__ ((noinline))
#else
#define ORVO_NEVER_INLINE
#endif

// Calls body (slot, offset, length) for each run of consecutive ring slots
// that the times first .. first + count - 1 occupy.
template <typename Body>
void forEachRun (std::int64_t first, int count, std::int64_t mask, Body&& body) noexcept
{
    const auto size = (int) (mask + 1);
    for (int done = 0; done < count;)
    {
        const auto slot = (int) ((first + done) & mask);
        const int length = std::min (count - done, size - slot);
        body (slot, done, length);
        done += length;
    }
}

// One run of the delayed writes: total = smoothed x shape, each channel's
// input gained by it and copied dry. The arrays never overlap.
struct DelayedRun
{
    const float* smoothed;
    const float* shape;
    float* totals;
    const float* inputs[2];
    float* outputs[2];
    float* dry[2];
};

// Four lanes at a time in the baseline vectors; every lane does the same
// single multiplies as the scalar tail.
void writeRun (const DelayedRun& run, int length) noexcept
{
    typedef float Vec __attribute__ ((vector_size (16)));
    constexpr int width = 4;
    int i = 0;
    for (; i + width <= length; i += width)
    {
        Vec smoothed, shape, total;
        std::memcpy (&smoothed, run.smoothed + i, sizeof (Vec));
        std::memcpy (&shape, run.shape + i, sizeof (Vec));
        total = smoothed * shape;
        std::memcpy (run.totals + i, &total, sizeof (Vec));
        for (int ch = 0; ch < 2; ++ch)
        {
            Vec in;
            std::memcpy (&in, run.inputs[ch] + i, sizeof (Vec));
            const Vec out = in * total;
            std::memcpy (run.outputs[ch] + i, &out, sizeof (Vec));
            std::memcpy (run.dry[ch] + i, &in, sizeof (Vec));
        }
    }
    for (; i < length; ++i)
    {
        const float total = run.smoothed[i] * run.shape[i];
        run.totals[i] = total;
        for (int ch = 0; ch < 2; ++ch)
        {
            run.outputs[ch][i] = run.inputs[ch][i] * total;
            run.dry[ch][i] = run.inputs[ch][i];
        }
    }
}

// A short copy between non-overlapping runs. Kept out of line: inlined where
// the size is known to be small, the copy becomes a slow-starting string
// instruction, while the library's copy is quick at any size.
ORVO_NEVER_INLINE void copyRun (const float* from, int length, float* to) noexcept
{
    std::memcpy (to, from, sizeof (float) * (size_t) length);
}

// Whether all of length gains are exactly 1; eight lanes, so that the loop
// vectorises.
bool allUnity (const float* values, int length) noexcept
{
    constexpr int lanes = 8;
    std::int32_t unity[lanes] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    int i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int k = 0; k < lanes; ++k)
            unity[k] &= (std::int32_t) (values[i + k] == 1.0f);

    std::int32_t all = 1;
    for (; i < length; ++i)
        all &= (std::int32_t) (values[i] == 1.0f);
    for (auto u : unity)
        all &= u;
    return all != 0;
}

// Whether none of length values is above level (a NaN is not); eight lanes,
// so that the loop vectorises.
bool noneAbove (const float* values, int length, float level) noexcept
{
    constexpr int lanes = 8;
    std::int32_t below[lanes] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    int i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int k = 0; k < lanes; ++k)
            below[k] &= (std::int32_t) ! (values[i + k] > level);

    std::int32_t all = 1;
    for (; i < length; ++i)
        all &= (std::int32_t) ! (values[i] > level);
    for (auto b : below)
        all &= b;
    return all != 0;
}

// Smallest of length values, none of them NaN; eight running minima so that
// the loop vectorises.
float lowestOf (const float* values, int length) noexcept
{
    constexpr int lanes = 8;
    float partial[lanes] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    int i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int k = 0; k < lanes; ++k)
            partial[k] = std::min (partial[k], values[i + k]);

    float lowest = 1.0f;
    for (; i < length; ++i)
        lowest = std::min (lowest, values[i]);
    for (float p : partial)
        lowest = std::min (lowest, p);
    return lowest;
}
} // namespace

bool Limiter::wideKernelsAvailable() noexcept
{
    return hasWideVectorsWithFma();
}

//==============================================================================
Limiter::Limiter()
    : widestKernels (hasWidestVectors())
    , peakBound (detectors[0].gainBound())
{
}

int Limiter::lookaheadFromSettings() const noexcept
{
    return std::clamp (msToSamples (settings.lookaheadMs, sampleRate), minimumSpan, maxLookahead);
}

void Limiter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    maxLookahead = std::max (minimumSpan, msToSamples (maxLookaheadMs, sampleRate));
    lookahead = lookaheadFromSettings();
    padDelay = maxLookahead - lookahead;

    // A new look-ahead only refills the smoother's tables, so setSettings never allocates.
    smoother.prepare (maxLookahead + 1, chunkLength);
    smoother.setPoints (lookahead + 1);

    peakWindow = std::max (minimumSpan, (int) std::lround (peakWindowSeconds * sampleRate));
    // The smoothing reads a chunk and a window past a position in the doubled
    // gain ring; that only matters for look-aheads longer than the peak window.
    ringSize = nextPowerOfTwo (
        std::max (std::max (peakWindow, maxLookahead) + ringMargin, maxLookahead + chunkLength + 2 * windowGranule));

    recentPeaks.assign ((size_t) (peakWindow + 1), 0.0f);
    recentPeakSuffix.assign ((size_t) (peakWindow + 1), 0.0f);
    envelope.window = recentPeaks.data();
    envelope.suffix = recentPeakSuffix.data();
    envelope.span = peakWindow + 1;

    holdValues.assign ((size_t) ringSize, 0.0f);
    holdTimes.assign ((size_t) ringSize, 0);
    brickWall.holdValues = holdValues.data();
    brickWall.holdTimes = holdTimes.data();
    brickWall.mask = ringSize - 1;

    reset();
}

void Limiter::reset()
{
    for (auto& d : detectors)
        d.reset();
    for (auto& line : delayLines)
    {
        line.inputRing.assign ((size_t) ringSize, 0.0f);
        line.outputRing.assign ((size_t) ringSize, 0.0f);
        line.dryRing.assign ((size_t) ringSize, 0.0f);
    }

    outGainRing.assign ((size_t) ringSize, 1.0f);
    shapeRing.assign ((size_t) ringSize, 1.0f);
    gainRing.assign ((size_t) (2 * ringSize), 1.0f);
    detectedPeaks.assign ((size_t) ringSize, 0.0f);
    std::fill (holdValues.begin(), holdValues.end(), 0.0f);
    std::fill (holdTimes.begin(), holdTimes.end(), 0);
    if (envelope.window != nullptr)
        envelope.clear();
    brickWall.clear();
    lastChangedOutput = lastUngainedBreak = channelsChangedAt = std::numeric_limits<std::int64_t>::min() / 2;
    lastNumChannels = 0;

    smoother.forget();
    now = 0;
    lastWritten = -1;
    lastReducedAt = std::numeric_limits<std::int64_t>::min() / 2;
    shapeGain = 1.0f;
    inputGain = dbToGain (settings.gainDb);
    reductionDb = 0.0f;
}

void Limiter::setSettings (const Settings& newSettings) noexcept
{
    settings = newSettings;

    if (ringSize < 2)
        return;

    const int newLookahead = lookaheadFromSettings();
    if (newLookahead == lookahead)
        return;

    lookahead = newLookahead;
    padDelay = maxLookahead - lookahead;
    smoother.setPoints (lookahead + 1);
}

bool Limiter::canSharePeaks (std::int64_t callStart, int numSamples, int numChannels, int count) const noexcept
{
    const auto* source = peakSource;
    if (source == nullptr || source->ringSize != ringSize || source->wideKernels != wideKernels)
        return false;

    // The source ran the same samples just before (same counter, so the
    // same reset) on as many channels, and its history has been filled since
    // the count of channels last changed.
    const std::int64_t sourceTime = now - source->getDelay(); // what the source detected then
    if (source->now != callStart + numSamples || source->lastNumChannels != numChannels
        || sourceTime - (TruePeakDetector::span - 1) < source->channelsChangedAt)
        return false;

    // Every sample in this history came out of the source unchanged and
    // went in here ungained, and the source's peaks are still in its ring.
    const std::int64_t oldest = now - (TruePeakDetector::span - 1);
    return oldest > source->lastChangedOutput && oldest > lastUngainedBreak && sourceTime >= 0
           && source->now - sourceTime <= ringSize - count;
}

void Limiter::setWideKernels (bool enabled) noexcept
{
    wideKernels = enabled && wideKernelsAvailable();
}

void Limiter::setWidestKernels (bool enabled) noexcept
{
    widestKernels = enabled && hasWidestVectors();
}

//==============================================================================
Limiter::CallSettings Limiter::beginCall (int numChannels, int numSamples, float* gainOut) noexcept
{
    const auto sr = sampleRate;
    CallSettings call;
    call.mask = ringSize - 1;
    call.start = now;
    call.numSamples = numSamples;
    call.numChannels = numChannels;
    call.gainOut = gainOut;
    call.ceiling = dbToGain (settings.ceilingDb) * ceilingMargin;
    call.targetGain = dbToGain (settings.gainDb);
    call.inputCoefficient = (float) onePoleCoefficient (inputGainSmoothingSeconds, sr);

    // Without shaping, peaks only matter once they pass the ceiling; a
    // history within this level cannot give one that does.
    const bool fixedRelease = settings.releaseMs > fixedReleaseThresholdMs;
    call.skipQuiet = skipsQuietDetection && ! settings.shape;
    call.followEnvelope = ! call.skipQuiet;
    // Only the automatic release reads the density.
    call.followDensity = ! (call.skipQuiet && fixedRelease);
    call.quietLevel = (float) (call.ceiling / peakBound);

    // Peaks up to this level are left alone: the ceiling itself, plus the
    // overshoot tolerated.
    call.actsAbove = call.ceiling * (1.0f + overshootTolerance);

    // The delayed signal and its gain are stored by the time of the sample
    // they belong to and read a fixed delay later, so that a change of the
    // look-ahead moves only where they are written: a longer look-ahead
    // rewrites samples not yet read with their new gains, a shorter one
    // leaves a gap that is filled at once.
    for (int ch = 0; ch < maxChannels; ++ch)
        call.outputs[ch] =
            gainOut != nullptr ? delayLines[(size_t) ch].dryRing.data() : delayLines[(size_t) ch].outputRing.data();

    const double attackSeconds = settings.attackMs < 0.05f      ? shortestAttackSeconds
                                 : settings.attackMs > 10000.0f ? longestAttackSeconds
                                                                : settings.attackMs * 0.001;
    envelope.attackCoefficient = onePoleCoefficient (attackSeconds, sr);
    envelope.releaseScale = settings.envelopeReleaseScale;
    envelope.sampleRate = sr;
    envelope.shape = settings.shape;
    envelope.shapeExponent = settings.shapeExponent;
    envelope.ceiling = call.ceiling;
    envelope.lastReleaseSeconds = -1.0f;
    envelope.shapedEnvelope = -1.0;
    envelope.shapedGain = 1.0f;

    // The queue must never hold more entries than its ring.
    brickWall.holdSpan = std::min (std::max (lookahead, msToSamples (settings.holdMs, sr)), ringSize - ringMargin);
    brickWall.fixedRelease = fixedRelease;
    brickWall.fixedReleaseSeconds = settings.releaseMs * 0.001f * settings.releaseScale;
    brickWall.releaseScale = settings.releaseScale;
    brickWall.densityCoefficient = (float) onePoleCoefficient (densitySmoothingSeconds, sr);
    brickWall.sampleRate = sr;
    brickWall.lastReleaseSeconds = -1.0f;
    return call;
}

void Limiter::process (float* const* io, int numChannels, int numSamples, float* gainOut) noexcept
{
    reductionDb = 0.0f;

    if (numSamples <= 0 || numChannels <= 0 || ringSize < 2)
        return;

    numChannels = std::min (numChannels, maxChannels);

    // A history that a different number of channels went into cannot be
    // shared until it has been filled again.
    if (numChannels != lastNumChannels)
    {
        if (lastNumChannels != 0)
            channelsChangedAt = now;
        lastNumChannels = numChannels;
    }

    const CallSettings call = beginCall (numChannels, numSamples, gainOut);
    float blockMin = fillLookaheadGap (call);

    alignas (16) float inputGains[chunkLength];
    alignas (64) float peaks[chunkLength];

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);
        glideInputGain (call, count, inputGains);
        detectChunk (call, io, start, count, inputGains, peaks);
        computeGains (call, peaks, count);
        blockMin = std::min (blockMin, writeChunk (call, io, start, count));
        now += count;
    }

    lastWritten = std::max (lastWritten, now - 1 - detectorDelay - lookahead);
    reductionDb = gainToReductionDb (blockMin);
}

void Limiter::glideInputGain (const CallSettings& call, int count, float* inputGains) noexcept
{
    if (inputGain == call.targetGain)
    {
        // Settled: the smoothing would leave it exactly where it is.
        std::fill (inputGains, inputGains + count, inputGain);
        if (inputGain != 1.0f)
            lastUngainedBreak = now + count - 1;
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        inputGain += (call.targetGain - inputGain) * (1.0f - call.inputCoefficient);
        inputGains[i] = inputGain;
    }
    lastUngainedBreak = now + count - 1;
}

void Limiter::detectChunk (
    const CallSettings& call, float* const* io, int start, int count, const float* inputGains, float* peaks) noexcept
{
    const bool sharePeaks = canSharePeaks (call.start, call.numSamples, call.numChannels, count);
    alignas (16) float gained[chunkLength];
    alignas (64) float channelPeaks[chunkLength];

    // The chunk goes into the history first, then all its samples are
    // detected together.
    for (int ch = 0; ch < maxChannels; ++ch)
    {
        auto& line = delayLines[(size_t) ch];

        if (ch >= call.numChannels)
        {
            for (int i = 0; i < count; ++i)
                line.inputRing[(size_t) ((now + i) & call.mask)] = 0.0f;
            continue;
        }

        const float* in = io[ch] + start;
        for (int i = 0; i < count; ++i)
            gained[i] = in[i] * inputGains[i];

        forEachRun (now,
                    count,
                    call.mask,
                    [&] (int slot, int offset, int length) noexcept
                    { copyRun (gained + offset, length, line.inputRing.data() + slot); });
        auto& detector = detectors[(size_t) ch];
        const int first = detector.push (gained, count);

        if (sharePeaks)
            continue;

        if (call.skipQuiet && detector.quietFrom (first, count, call.quietLevel))
        {
            if (ch == 0)
                std::fill (peaks, peaks + count, 0.0f);
            continue;
        }

        detector.detect (wideKernels, widestKernels, first, count, channelPeaks);

        // The first channel's peaks are raised from 0, the rest from the
        // peaks so far.
        for (int i = 0; i < count; ++i)
            peaks[i] = std::max (ch == 0 ? 0.0f : peaks[i], channelPeaks[i]);
    }

    if (sharePeaks)
    {
        // The same history the source saw its delay ago, so the same peaks.
        const float* sourcePeaks = peakSource->detectedPeaks.data();
        forEachRun (now - peakSource->getDelay(),
                    count,
                    peakSource->ringSize - 1,
                    [&] (int slot, int offset, int length) noexcept
                    { copyRun (sourcePeaks + slot, length, peaks + offset); });
    }
    forEachRun (now,
                count,
                call.mask,
                [&] (int slot, int offset, int length) noexcept
                { copyRun (peaks + offset, length, detectedPeaks.data() + slot); });
}

void Limiter::computeGains (const CallSettings& call, const float* peaks, int count) noexcept
{
    // The stages' state in locals, so that the compiler keeps it in
    // registers across the ring stores.
    PeakEnvelope env = envelope;
    BrickWallGain wall = brickWall;
    const auto mask = call.mask;
    const float ceiling = call.ceiling, actsAbove = call.actsAbove;
    const bool followEnvelope = call.followEnvelope, followDensity = call.followDensity;
    float* const shapes = shapeRing.data();
    float* const gains = gainRing.data();
    const auto doubled = (size_t) ringSize;
    float lastShaping = shapeGain;
    std::int64_t reducedAt = lastReducedAt;

    // At rest for the whole chunk: released fully, nothing but a 1 held, and
    // no peak that could ask for less (the shaping never raises a peak).
    // Each sample would then only move the held 1's time and write a gain of
    // 1, so the chunk does that in one go; the envelope, the shaping and the
    // density still run sample by sample.
    const bool peaksBelowCeiling = (! env.shape || env.shapeExponent >= 0.0f) && noneAbove (peaks, count, actsAbove);

    if (peaksBelowCeiling && wall.atRest())
    {
        if (followEnvelope)
            for (int i = 0; i < count; ++i)
            {
                env.follow (peaks[i], wall.releaseSeconds());
                const float shaping = env.shapingGain();
                shapes[(size_t) ((now + i - detectorDelay) & mask)] = shaping;
                lastShaping = shaping;
                wall.followDensity (1.0f);
            }
        else
        {
            // Nothing shapes, so every shaping gain is 1.
            forEachRun (now - detectorDelay,
                        count,
                        mask,
                        [&] (int slot, int, int length) noexcept { std::fill_n (shapes + slot, length, 1.0f); });
            lastShaping = 1.0f;
            if (followDensity)
                wall.settleDensity (count);
        }
        wall.restUntil (now + count - 1 - detectorDelay);
        forEachRun (now,
                    count,
                    mask,
                    [&] (int slot, int, int length) noexcept
                    {
                        std::fill_n (gains + slot, length, 1.0f);
                        std::fill_n (gains + slot + doubled, length, 1.0f);
                    });
    }
    else
        for (int i = 0; i < count; ++i)
        {
            const float w = peaks[i];
            const std::int64_t n = now + i;
            const auto slot = (size_t) (n & mask);
            const std::int64_t t = n - detectorDelay;

            const float releaseSeconds = wall.releaseSeconds();
            if (followEnvelope)
                env.follow (w, releaseSeconds);

            const float shaping = env.shapingGain();
            shapes[(size_t) (t & mask)] = shaping;
            lastShaping = shaping;

            const float shapedPeak = w * shaping;
            const float required = shapedPeak > actsAbove ? ceiling / shapedPeak : 1.0f;

            const float brickWallGain = wall.step (required, t, releaseSeconds);
            gains[slot] = brickWallGain;
            gains[slot + doubled] = brickWallGain;
            if (brickWallGain != 1.0f)
                reducedAt = n;

            if (followDensity)
                wall.followDensity (brickWallGain);
        }

    envelope = env;
    brickWall = wall;
    shapeGain = lastShaping;
    lastReducedAt = reducedAt;
}

float Limiter::writeDelayedRun (int slot, const float* smoothed, int length) noexcept
{
    // The totals are never NaN, so the order the minimum is taken in does
    // not matter.
    static_assert (maxChannels == 2);
    float* const totals = outGainRing.data() + slot;
    DelayedRun run;
    run.smoothed = smoothed;
    run.shape = shapeRing.data() + slot;
    run.totals = totals;
    for (int ch = 0; ch < maxChannels; ++ch)
    {
        auto& line = delayLines[(size_t) ch];
        run.inputs[ch] = line.inputRing.data() + slot;
        run.outputs[ch] = line.outputRing.data() + slot;
        run.dry[ch] = line.dryRing.data() + slot;
    }
    writeRun (run, length);
    return lowestOf (totals, length);
}

float Limiter::fillLookaheadGap (const CallSettings& call) noexcept
{
    float lowest = 1.0f;
    float* const gains = gainRing.data();
    for (std::int64_t d = std::max<std::int64_t> (lastWritten + 1, 0); d < now - detectorDelay - lookahead; ++d)
    {
        float smoothed = 1.0f;
        smoother.process (d + detectorDelay, gains + ((d + detectorDelay) & call.mask), 1, &smoothed);
        const auto slot = (size_t) (d & call.mask);
        const float total = smoothed * shapeRing[slot];
        for (auto& line : delayLines)
        {
            const float s = line.inputRing[slot];
            line.outputRing[slot] = s * total;
            line.dryRing[slot] = s;
        }
        outGainRing[slot] = total;
        lowest = std::min (lowest, total);
    }
    return lowest;
}

float Limiter::writeChunk (const CallSettings& call, float* const* io, int start, int count) noexcept
{
    const auto mask = call.mask;
    float lowest = 1.0f;
    alignas (16) float smoothedGains[chunkLength];

    // Hann-smoothed gains over the last lookahead + 1 samples of each, once
    // the chunk's gains are written: the last window ends on them.
    if (lastReducedAt < now - lookahead)
        std::fill (smoothedGains, smoothedGains + count, 1.0f);
    else
        smoother.process (now - lookahead, gainRing.data() + ((now - lookahead) & mask), count, smoothedGains);

    // All of the chunk's delayed writes, then all of its reads: a read is
    // never more than the look-ahead pad plus a chunk behind a write, far
    // less than the ring, so no write lands on a slot still to be read, and
    // a read of the slot written in the same step still follows the write.
    const std::int64_t firstDelayed = now - detectorDelay - lookahead;
    const int unwritten = (int) std::clamp<std::int64_t> (-firstDelayed, 0, count);
    forEachRun (firstDelayed + unwritten,
                count - unwritten,
                mask,
                [&] (int slot, int offset, int length) noexcept
                { lowest = std::min (lowest, writeDelayedRun (slot, smoothedGains + unwritten + offset, length)); });

    const std::int64_t firstRead = now - getDelay();
    const int unprimed = (int) std::clamp<std::int64_t> (-firstRead, 0, count);
    for (int ch = 0; ch < call.numChannels; ++ch)
        std::fill_n (io[ch] + start, unprimed, 0.0f);
    if (call.gainOut != nullptr)
        std::fill_n (call.gainOut + start, unprimed, 1.0f);

    bool passedUnchanged = call.gainOut == nullptr;
    forEachRun (firstRead + unprimed,
                count - unprimed,
                mask,
                [&] (int slot, int offset, int length) noexcept
                {
                    const int to = start + unprimed + offset;
                    for (int ch = 0; ch < call.numChannels; ++ch)
                        copyRun (call.outputs[ch] + slot, length, io[ch] + to);
                    if (call.gainOut != nullptr)
                        copyRun (outGainRing.data() + slot, length, call.gainOut + to);
                    passedUnchanged = passedUnchanged && allUnity (outGainRing.data() + slot, length);
                });
    if (! passedUnchanged)
        lastChangedOutput = now + count - 1;
    return lowest;
}
} // namespace orvo
