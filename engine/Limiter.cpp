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
constexpr double pi = 3.14159265358979323846;

// Output level held, relative to the ceiling: a margin for what falls between
// the detector's eight phases.
constexpr float ceilingMargin = 0.994f;

constexpr double inputGainSmoothingSeconds = 0.01;
constexpr double densitySmoothingSeconds = 0.15;
constexpr double shortestAttackSeconds = 0.00005;
constexpr double longestAttackSeconds = 10.0;
constexpr float fastestAutoReleaseSeconds = 0.03f;
constexpr float autoReleaseSpanSeconds = 0.17f;
constexpr float densityPerReduction = 6.0f;
constexpr float shortestEnvelopeReleaseSeconds = 0.03f;
constexpr float longestEnvelopeReleaseSeconds = 4.0f;
constexpr float fixedReleaseThresholdMs = 0.5f;
constexpr double peakWindowSeconds = 0.04;
constexpr int minimumSpan = 8;
constexpr int ringMargin = 64;
constexpr double lanczosWidth = 32.0;

int msToSamples (double ms, double sampleRate) noexcept
{
    return (int) std::lround (ms * 0.001 * sampleRate);
}

double sinc (double z) noexcept
{
    return std::abs (z) < 1.0e-9 ? 1.0 : std::sin (pi * z) / (pi * z);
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

// peak = max (peak, |v|), lane by lane.
template <typename Vec>
ORVO_ALWAYS_INLINE void raiseToAbs (Vec& peak, const Vec& v) noexcept
{
    const Vec negated = -v;
    const Vec magnitude = v > negated ? v : negated;
    peak = peak > magnitude ? peak : magnitude;
}

// The detector for count samples, x pointing at the first one's x(n - 63).
// Vectorised across consecutive samples: every lane sums its own taps in
// order, so nothing needs reassociating, and the accumulators stay in
// registers for all 32 folded taps. folded[j][p] holds the folded tap j of
// sum p (phases 1 to 4 on x_j + x_63-j, then 1 to 3 on x_j - x_63-j), spread
// over a whole vector.
template <int width>
ORVO_ALWAYS_INLINE void
    detectPeaksWith (const float* x, int count, const float (*folded)[7][Limiter::foldedLanes], float* peaks) noexcept
{
    using Vec = typename FloatVector<width>::type;
    constexpr int taps = 64;

    for (int base = 0; base < count; base += width)
    {
        const float* xb = x + base;
        Vec e0{}, e1{}, e2{}, e3{}, o0{}, o1{}, o2{};

#pragma GCC unroll 8
        for (int j = 0; j < taps / 2; ++j)
        {
            Vec early, late, c;
            std::memcpy (&early, xb + j, sizeof (Vec));
            std::memcpy (&late, xb + (taps - 1 - j), sizeof (Vec));
            const Vec sum = early + late;
            const Vec diff = early - late;

            std::memcpy (&c, folded[j][0], sizeof (Vec));
            e0 += c * sum;
            std::memcpy (&c, folded[j][1], sizeof (Vec));
            e1 += c * sum;
            std::memcpy (&c, folded[j][2], sizeof (Vec));
            e2 += c * sum;
            std::memcpy (&c, folded[j][3], sizeof (Vec));
            e3 += c * sum;
            std::memcpy (&c, folded[j][4], sizeof (Vec));
            o0 += c * diff;
            std::memcpy (&c, folded[j][5], sizeof (Vec));
            o1 += c * diff;
            std::memcpy (&c, folded[j][6], sizeof (Vec));
            o2 += c * diff;
        }

        // All lanes are written: peaks has room for whole vectors, and the
        // lanes past count are never read.
        Vec peak;
        std::memcpy (&peak, xb + (taps / 2 - 1), sizeof (Vec));
        peak = peak > -peak ? peak : -peak;
        raiseToAbs (peak, e3);
        raiseToAbs (peak, e0 + o0);
        raiseToAbs (peak, e0 - o0);
        raiseToAbs (peak, e1 + o1);
        raiseToAbs (peak, e1 - o1);
        raiseToAbs (peak, e2 + o2);
        raiseToAbs (peak, e2 - o2);
        std::memcpy (peaks + base, &peak, sizeof (Vec));
    }
}

#if ORVO_WIDE_KERNELS
// Chosen at run time where the processor has it; the build itself stays at
// the baseline instruction set.
__attribute__ ((target ("avx2,fma"))) void
    detectPeaksWide (const float* x, int count, const float (*folded)[7][Limiter::foldedLanes], float* peaks) noexcept
{
    detectPeaksWith<8> (x, count, folded, peaks);
}

// Sixteen lanes where the processor has them (AVX-512). Each lane does what a
// lane of the eight-wide build does, fused multiply-adds included, so the
// peaks are the same. The history is copied to an aligned run first and each
// tap's samples are cut from two aligned vectors: a 16-wide load at an odd
// place straddles two cache lines, which made plain loads slower than eight
// lanes.
using WidestVec = FloatVector<16>::type;

struct WidestSums
{
    WidestVec e0{}, e1{}, e2{}, e3{}, o0{}, o1{}, o2{};
};

// Samples shift .. shift + 15 of the 32 in lo and hi.
template <int shift>
ORVO_ALWAYS_INLINE void shiftedRun (WidestVec& run, const WidestVec& lo, const WidestVec& hi) noexcept
{
    using Index = FloatVector<16>::bits;
    constexpr Index select = { shift,      shift + 1,  shift + 2,  shift + 3, shift + 4,  shift + 5,
                               shift + 6,  shift + 7,  shift + 8,  shift + 9, shift + 10, shift + 11,
                               shift + 12, shift + 13, shift + 14, shift + 15 };
    run = __builtin_shuffle (lo, hi, select);
}

template <int j>
ORVO_ALWAYS_INLINE void
    addWidestTap (WidestSums& a, const WidestVec (&v)[6], const float (*folded)[7][Limiter::foldedLanes]) noexcept
{
    constexpr int late = 63 - j;
    WidestVec early, lateRun;
    shiftedRun<(j & 15)> (early, v[j >> 4], v[(j >> 4) + 1]);
    shiftedRun<(late & 15)> (lateRun, v[late >> 4], v[(late >> 4) + 1]);
    const WidestVec sum = early + lateRun;
    const WidestVec diff = early - lateRun;
    a.e0 += (folded[j][0][0] - WidestVec{}) * sum;
    a.e1 += (folded[j][1][0] - WidestVec{}) * sum;
    a.e2 += (folded[j][2][0] - WidestVec{}) * sum;
    a.e3 += (folded[j][3][0] - WidestVec{}) * sum;
    a.o0 += (folded[j][4][0] - WidestVec{}) * diff;
    a.o1 += (folded[j][5][0] - WidestVec{}) * diff;
    a.o2 += (folded[j][6][0] - WidestVec{}) * diff;
}

template <int... j>
ORVO_ALWAYS_INLINE void addWidestTaps (WidestSums& a,
                                       const WidestVec (&v)[6],
                                       const float (*folded)[7][Limiter::foldedLanes],
                                       std::integer_sequence<int, j...>) noexcept
{
    (addWidestTap<j> (a, v, folded), ...);
}

__attribute__ ((target ("avx512f,fma"))) void
    detectPeaksWidest (const float* x, int count, const float (*folded)[7][Limiter::foldedLanes], float* peaks) noexcept
{
    using Vec = FloatVector<16>::type;
    constexpr int width = 16;

    // count + 63 samples, rounded up to whole vectors plus one: within the
    // doubled history for any chunk.
    alignas (64) float run[Limiter::maxDetectedRun + 64 + width];
    const int rounded = (count + width - 1) / width * width;
    std::memcpy (run, x, sizeof (float) * (size_t) (rounded + 63));

    for (int base = 0; base < count; base += width)
    {
        WidestVec v[6];
        std::memcpy (v, run + base, sizeof (v));

        WidestSums a;
        addWidestTaps (a, v, folded, std::make_integer_sequence<int, 32>{});

        Vec peak;
        std::memcpy (&peak, run + base + 31, sizeof (Vec));
        peak = peak > -peak ? peak : -peak;
        raiseToAbs (peak, a.e3);
        raiseToAbs (peak, a.e0 + a.o0);
        raiseToAbs (peak, a.e0 - a.o0);
        raiseToAbs (peak, a.e1 + a.o1);
        raiseToAbs (peak, a.e1 - a.o1);
        raiseToAbs (peak, a.e2 + a.o2);
        raiseToAbs (peak, a.e2 - a.o2);
        std::memcpy (peaks + base, &peak, sizeof (Vec));
    }
}

#endif

void detectPeaks ([[maybe_unused]] bool wide,
                  [[maybe_unused]] bool widest,
                  const float* x,
                  int count,
                  const float (*folded)[7][Limiter::foldedLanes],
                  float* peaks) noexcept
{
#if ORVO_WIDE_KERNELS
    if (wide && widest)
        return detectPeaksWidest (x, count, folded, peaks);
    if (wide)
        return detectPeaksWide (x, count, folded, peaks);
#endif
    detectPeaksWith<4> (x, count, folded, peaks);
}
} // namespace

bool Limiter::wideKernelsAvailable() noexcept
{
    return hasWideVectorsWithFma();
}

//==============================================================================
Limiter::Channel::Channel()
{
    for (int k = 0; k < numPhases; ++k)
    {
        const double fraction = (k + 1) / 8.0;
        std::array<double, numTaps> exact{};
        double sum = 0.0;

        for (int j = 0; j < numTaps; ++j)
        {
            const double tau = (j - (halfTaps - 1)) - fraction;
            exact[(size_t) j] = sinc (tau) * sinc (tau / lanczosWidth);
            sum += exact[(size_t) j];
        }

        for (int j = 0; j < numTaps; ++j)
            taps[(size_t) k][(size_t) j] = (float) ((double) (float) exact[(size_t) j] / sum);
    }

    // Phase 8 - k is phase k mirrored, so each pair needs only the sum and the
    // difference of the two halves of the history.
    for (int j = 0; j < halfTaps; ++j)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto& phase = taps[(size_t) k];
            const float even = 0.5f * (phase[(size_t) j] + phase[(size_t) (numTaps - 1 - j)]);
            const float odd = 0.5f * (phase[(size_t) j] - phase[(size_t) (numTaps - 1 - j)]);

            for (int l = 0; l < foldedLanes; ++l)
            {
                foldedTaps[j][k][l] = even;
                if (k < 3)
                    foldedTaps[j][4 + k][l] = odd;
            }
        }
    }

    history.fill (0.0f);
}

void Limiter::Channel::detect (bool wide, bool widest, int first, int count, float* peaks) const noexcept
{
    detectPeaks (wide, widest, history.data() + first, count, foldedTaps, peaks);
}

bool Limiter::Channel::quietFrom (int first, int count, float level) const noexcept
{
    // Eight lanes, so that the loop vectorises; a NaN fails the comparison.
    constexpr int lanes = 8;
    const float* x = history.data() + first;
    const int length = count + numTaps - 1;
    std::int32_t within[lanes] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    int i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int k = 0; k < lanes; ++k)
            within[k] &= (std::int32_t) (std::abs (x[i + k]) <= level);

    std::int32_t all = 1;
    for (; i < length; ++i)
        all &= (std::int32_t) (std::abs (x[i]) <= level);
    for (auto w : within)
        all &= w;
    return all != 0;
}

//==============================================================================
void Limiter::MonotonicQueue::clear (int size)
{
    values.assign ((size_t) size, 0.0f);
    times.assign ((size_t) size, 0);
    head = tail = 0;
}

void Limiter::BlockMaximum::clear (int newSpan)
{
    span = newSpan;
    // The values are never negative, so zeros stand in for the pushes
    // before the first block.
    block.assign ((size_t) span, 0.0f);
    suffix.assign ((size_t) span, 0.0f);
    position = 0;
    prefix = 0.0f;
}

//==============================================================================
Limiter::Limiter()
    : widestKernels (hasWidestVectors())
    , peakBound (detectorGainBound (channels[0]))
{
}

double Limiter::detectorGainBound (const Channel& channel) noexcept
{
    // Each output is e_k + o_k or e_k - o_k (o_3 = 0): sums over j of the
    // folded taps times x_j + x_63-j and x_j - x_63-j. Exactly summed, that
    // is x_j times e + o plus x_63-j times e - o, which never exceeds the
    // largest magnitude M times the sum over j of 2 max (|e|, |o|). The
    // rounding adds at most about 80 x 2^-24 of the same: the margin covers it.
    double largest = 1.0; // the sample itself
    for (int k = 0; k < 4; ++k)
    {
        double sum = 0.0;
        for (int j = 0; j < halfTaps; ++j)
        {
            const float even = channel.foldedTaps[j][k][0];
            const float odd = k < 3 ? channel.foldedTaps[j][4 + k][0] : 0.0f;
            sum += 2.0 * std::max (std::abs ((double) even), std::abs ((double) odd));
        }
        largest = std::max (largest, sum);
    }
    return largest * (1.0 + 1.0e-4);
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

    reset();
}

void Limiter::reset()
{
    for (auto& c : channels)
    {
        c.history.fill (0.0f);
        c.historyPos = 0;
        c.inputRing.assign ((size_t) ringSize, 0.0f);
        c.outputRing.assign ((size_t) ringSize, 0.0f);
        c.dryRing.assign ((size_t) ringSize, 0.0f);
    }

    outGainRing.assign ((size_t) ringSize, 1.0f);
    shapeRing.assign ((size_t) ringSize, 1.0f);
    gainRing.assign ((size_t) (2 * ringSize), 1.0f);
    holdQueue.clear (ringSize);
    peakMaximum.clear (peakWindow + 1);
    detectedPeaks.assign ((size_t) ringSize, 0.0f);
    lastChangedOutput = lastUngainedBreak = channelsChangedAt = std::numeric_limits<std::int64_t>::min() / 2;
    lastNumChannels = 0;

    smoother.forget();
    now = 0;
    lastWritten = -1;
    lastReducedAt = std::numeric_limits<std::int64_t>::min() / 2;
    envelope = 0.0;
    shapeGain = 1.0f;
    gain = 1.0;
    density = 0.0f;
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
        || sourceTime - (numTaps - 1) < source->channelsChangedAt)
        return false;

    // Every sample in this history came out of the source unchanged and
    // went in here ungained, and the source's peaks are still in its ring.
    const std::int64_t oldest = now - (numTaps - 1);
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
void Limiter::process (float* const* io, int numChannels, int numSamples, float* gainOut) noexcept
{
    reductionDb = 0.0f;

    if (numSamples <= 0 || numChannels <= 0 || ringSize < 2)
        return;

    numChannels = std::min (numChannels, maxChannels);

    // A history that a different number of channels went into cannot be
    // shared until it has been filled again.
    const std::int64_t callStart = now;
    if (numChannels != lastNumChannels)
    {
        if (lastNumChannels != 0)
            channelsChangedAt = now;
        lastNumChannels = numChannels;
    }

    const std::int64_t mask = ringSize - 1;
    const auto sr = sampleRate;

    const float ceiling = dbToGain (settings.ceilingDb) * ceilingMargin;
    const float targetGain = dbToGain (settings.gainDb);
    const auto aIn = (float) onePoleCoefficient (inputGainSmoothingSeconds, sr);

    const double attackSeconds = settings.attackMs < 0.05f      ? shortestAttackSeconds
                                 : settings.attackMs > 10000.0f ? longestAttackSeconds
                                                                : settings.attackMs * 0.001;
    const double aAtk = onePoleCoefficient (attackSeconds, sr);
    const auto aDen = (float) onePoleCoefficient (densitySmoothingSeconds, sr);

    // In locals: the compiler cannot tell that the ring stores in the sample
    // loop leave the settings alone, and would read them again every sample.
    const float releaseScale = settings.releaseScale;
    const float envelopeReleaseScale = settings.envelopeReleaseScale;
    const bool shape = settings.shape;
    const float shapeExponent = settings.shapeExponent;
    float* const shapes = shapeRing.data();

    const bool fixedRelease = settings.releaseMs > fixedReleaseThresholdMs;
    const float fixedReleaseSeconds = settings.releaseMs * 0.001f * settings.releaseScale;

    // The queue must never hold more entries than its ring.
    const int holdSpan = std::min (std::max (lookahead, msToSamples (settings.holdMs, sr)), ringSize - ringMargin);

    // Without shaping, peaks only matter once they pass the ceiling; a
    // history within this level cannot give one that does.
    const bool skipQuiet = skipsQuietDetection && ! shape;
    const bool followEnvelope = ! skipQuiet;
    // Only the automatic release reads the density.
    const bool followDensity = ! (skipQuiet && fixedRelease);
    const auto quietLevel = (float) (ceiling / peakBound);

    // Peaks up to this level are left alone: the ceiling itself, plus the
    // overshoot tolerated.
    const float actsAbove = ceiling * (1.0f + overshootTolerance);

    float blockMin = 1.0f;

    // The state the sample loop carries, in locals so that the compiler can
    // keep it in registers across the ring stores. The envelope and the gain
    // glide in double: in float, a slow release towards a level stalls short
    // of it once its step drops under half a unit in the last place, which
    // would leave a small reduction standing for good.
    double env = envelope, g = gain;
    float dens = density;
    float* const gains = gainRing.data();
    float* const peakBlock = peakMaximum.block.data();
    float* const peakSuffix = peakMaximum.suffix.data();
    const int peakSpan = peakMaximum.span;
    int peakPosition = peakMaximum.position;
    float peakPrefix = peakMaximum.prefix;
    float* const holdValues = holdQueue.values.data();
    std::int64_t* const holdTimes = holdQueue.times.data();
    std::int64_t holdHead = holdQueue.head, holdTail = holdQueue.tail;
    std::int64_t reducedAt = lastReducedAt; // last sample whose brick-wall gain was below 1

    // The shaping gain of the last envelope value it was worked out for: the
    // envelope often stands still and the power is costly.
    float lastShaping = shapeGain;
    double shapedEnvelope = -1.0;
    float shapedEnvelopeGain = 1.0f;

    // Coefficients that only change with the release time, worked out again
    // only when it changes (under the automatic release it settles at either
    // end of its range most of the time).
    float lastReleaseSeconds = -1.0f, lastEnvelopeSeconds = -1.0f;
    double lastReleaseCoefficient = 0.0, lastEnvelopeCoefficient = 0.0;
    const auto gainRelease = [&] (float seconds) noexcept
    {
        if (seconds != lastReleaseSeconds)
        {
            lastReleaseSeconds = seconds;
            lastReleaseCoefficient = onePoleCoefficient (seconds, sr);
        }
        return lastReleaseCoefficient;
    };
    const auto envelopeRelease = [&] (float seconds) noexcept
    {
        if (seconds != lastEnvelopeSeconds)
        {
            lastEnvelopeSeconds = seconds;
            lastEnvelopeCoefficient = onePoleCoefficient (seconds, sr);
        }
        return lastEnvelopeCoefficient;
    };

    // The delayed signal and its gain are stored by the time of the sample
    // they belong to and read a fixed delay later, so that a change of the
    // look-ahead moves only where they are written: a longer look-ahead
    // rewrites samples not yet read with their new gains, a shorter one
    // leaves a gap that is filled at once.
    const std::int64_t delay = getDelay();
    const float* outputs[maxChannels];
    for (int ch = 0; ch < maxChannels; ++ch)
        outputs[ch] =
            gainOut != nullptr ? channels[(size_t) ch].dryRing.data() : channels[(size_t) ch].outputRing.data();

    const auto writeDelayed = [&] (std::int64_t d, float smoothed, float& lowest) noexcept
    {
        const auto slot = (size_t) (d & mask);
        const float total = smoothed * shapeRing[slot];
        for (auto& c : channels)
        {
            const float s = c.inputRing[slot];
            c.outputRing[slot] = s * total;
            c.dryRing[slot] = s;
        }
        outGainRing[slot] = total;
        lowest = std::min (lowest, total);
    };

    // writeDelayed for length consecutive slots from slot, without a wrap;
    // returns the lowest total gain. The totals are never NaN, so the order
    // the minimum is taken in does not matter.
    const auto writeDelayedRun = [&] (int slot, const float* smoothed, int length) noexcept
    {
        static_assert (maxChannels == 2);
        float* const totals = outGainRing.data() + slot;
        DelayedRun run;
        run.smoothed = smoothed;
        run.shape = shapeRing.data() + slot;
        run.totals = totals;
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            auto& c = channels[(size_t) ch];
            run.inputs[ch] = c.inputRing.data() + slot;
            run.outputs[ch] = c.outputRing.data() + slot;
            run.dry[ch] = c.dryRing.data() + slot;
        }
        writeRun (run, length);
        return lowestOf (totals, length);
    };

    for (std::int64_t d = std::max<std::int64_t> (lastWritten + 1, 0); d < now - detectorDelay - lookahead; ++d)
    {
        float smoothed = 1.0f;
        smoother.process (d + detectorDelay, gains + ((d + detectorDelay) & mask), 1, &smoothed);
        writeDelayed (d, smoothed, blockMin);
    }

    const auto releaseSecondsFor = [&] (float currentDensity) noexcept
    {
        return fixedRelease ? fixedReleaseSeconds
                            : (fastestAutoReleaseSeconds + autoReleaseSpanSeconds * currentDensity) * releaseScale;
    };

    const auto nextDensity = [&] (float currentDensity, float brickWallGain) noexcept
    {
        return std::clamp (currentDensity
                               + ((1.0f - brickWallGain) * densityPerReduction - currentDensity) * (1.0f - aDen),
                           0.0f,
                           1.0f);
    };

    // Loudest detected peak of the last 40 ms, and the envelope that follows
    // it. The detector never gives a NaN, so any way of taking the maximum
    // gives the same.
    const auto followPeak = [&] (float w, float releaseSeconds) noexcept
    {
        peakBlock[peakPosition] = w;
        peakPrefix = peakPosition == 0 ? w : std::max (peakPrefix, w);
        float recentPeak;
        if (peakPosition == peakSpan - 1)
        {
            // The window is exactly this block; what it leaves behind
            // becomes the previous block.
            recentPeak = peakPrefix;
            float largest = 0.0f;
            for (int k = peakSpan - 1; k >= 0; --k)
            {
                largest = std::max (largest, peakBlock[k]);
                peakSuffix[k] = largest;
            }
            peakPosition = 0;
        }
        else
        {
            recentPeak = std::max (peakSuffix[peakPosition + 1], peakPrefix);
            ++peakPosition;
        }

        if (w > env)
        {
            env += (w - env) * (1.0 - aAtk);
        }
        else if (env > recentPeak)
        {
            const float envelopeSeconds = std::clamp (envelopeReleaseScale * releaseSeconds,
                                                      shortestEnvelopeReleaseSeconds,
                                                      longestEnvelopeReleaseSeconds);
            env += (recentPeak - env) * (1.0 - envelopeRelease (envelopeSeconds));
        }
    };

    const auto shapingGain = [&]() noexcept
    {
        if (! (shape && env > ceiling))
            return 1.0f;
        if (env != shapedEnvelope)
        {
            shapedEnvelope = env;
            shapedEnvelopeGain = std::pow ((float) (ceiling / env), shapeExponent);
        }
        return shapedEnvelopeGain;
    };

    alignas (16) float inputGains[chunkLength];
    alignas (16) float peaks[chunkLength];
    alignas (16) float gained[chunkLength];
    alignas (16) float channelPeaks[chunkLength];
    alignas (16) float smoothedGains[chunkLength];

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);

        if (inputGain == targetGain)
        {
            // Settled: the smoothing would leave it exactly where it is.
            std::fill (inputGains, inputGains + count, inputGain);
            if (inputGain != 1.0f)
                lastUngainedBreak = now + count - 1;
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                inputGain += (targetGain - inputGain) * (1.0f - aIn);
                inputGains[i] = inputGain;
            }
            lastUngainedBreak = now + count - 1;
        }
        const bool sharePeaks = canSharePeaks (callStart, numSamples, numChannels, count);

        // Detector: the chunk goes into the history first, then all its
        // samples are detected together.
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            auto& c = channels[(size_t) ch];

            if (ch >= numChannels)
            {
                for (int i = 0; i < count; ++i)
                    c.inputRing[(size_t) ((now + i) & mask)] = 0.0f;
                continue;
            }

            const float* in = io[ch] + start;
            const int first = (c.historyPos - (numTaps - 1)) & (historyLength - 1);

            for (int i = 0; i < count; ++i)
                gained[i] = in[i] * inputGains[i];

            forEachRun (now,
                        count,
                        mask,
                        [&] (int slot, int offset, int length) noexcept
                        { copyRun (gained + offset, length, c.inputRing.data() + slot); });
            forEachRun (c.historyPos,
                        count,
                        historyLength - 1,
                        [&] (int slot, int offset, int length) noexcept
                        {
                            copyRun (gained + offset, length, c.history.data() + slot);
                            copyRun (gained + offset, length, c.history.data() + slot + historyLength);
                        });
            c.historyPos = (c.historyPos + count) & (historyLength - 1);

            if (sharePeaks)
                continue;

            if (skipQuiet && c.quietFrom (first, count, quietLevel))
            {
                if (ch == 0)
                    std::fill (peaks, peaks + count, 0.0f);
                continue;
            }

            c.detect (wideKernels, widestKernels, first, count, channelPeaks);

            // The first channel's peaks are raised from 0, the rest from
            // the peaks so far.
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
                    mask,
                    [&] (int slot, int offset, int length) noexcept
                    { copyRun (peaks + offset, length, detectedPeaks.data() + slot); });

        // At rest for the whole chunk: released fully, nothing but a 1 held,
        // and no peak that could ask for less (the shaping never raises a
        // peak). Each sample would then only move the held 1's time and
        // write a gain of 1, so the chunk does that in one go; the envelope,
        // the shaping and the density still run sample by sample.
        const bool peaksBelowCeiling = (! shape || shapeExponent >= 0.0f) && noneAbove (peaks, count, actsAbove);
        const bool chunkAtRest =
            g == 1.0 && holdTail - holdHead == 1 && holdValues[holdHead & mask] == 1.0f && peaksBelowCeiling;

        if (chunkAtRest)
        {
            if (followEnvelope)
                for (int i = 0; i < count; ++i)
                {
                    followPeak (peaks[i], releaseSecondsFor (dens));
                    const float shaping = shapingGain();
                    shapes[(size_t) ((now + i - detectorDelay) & mask)] = shaping;
                    lastShaping = shaping;
                    dens = nextDensity (dens, 1.0f);
                }
            else
            {
                // Nothing shapes, so every shaping gain is 1. The density
                // decays until a step leaves it where it is, which every
                // later step then does too.
                forEachRun (now - detectorDelay,
                            count,
                            mask,
                            [&] (int slot, int, int length) noexcept { std::fill_n (shapes + slot, length, 1.0f); });
                lastShaping = 1.0f;
                for (int i = 0; i < count && followDensity; ++i)
                {
                    const float next = nextDensity (dens, 1.0f);
                    if (next == dens)
                        break;
                    dens = next;
                }
            }
            holdTimes[holdHead & mask] = now + count - 1 - detectorDelay;
            forEachRun (now,
                        count,
                        mask,
                        [&] (int slot, int, int length) noexcept
                        {
                            std::fill_n (gains + slot, length, 1.0f);
                            std::fill_n (gains + slot + ringSize, length, 1.0f);
                        });
        }
        else
            for (int i = 0; i < count; ++i)
            {
                const float w = peaks[i];
                const std::int64_t n = now + i;
                const auto slot = (size_t) (n & mask);
                const std::int64_t t = n - detectorDelay;
                const auto detectorSlot = (size_t) (t & mask);

                const float releaseSeconds = releaseSecondsFor (dens);

                if (followEnvelope)
                    followPeak (w, releaseSeconds);

                const float shaping = shapingGain();
                shapes[detectorSlot] = shaping;
                lastShaping = shaping;

                const float shapedPeak = w * shaping;
                const float required = shapedPeak > actsAbove ? ceiling / shapedPeak : 1.0f;

                float brickWallGain = 1.0f;
                if (required == 1.0f && g == 1.0 && holdTail - holdHead == 1 && holdValues[holdHead & mask] == 1.0f)
                {
                    // At rest: released fully and nothing held below 1. The new 1
                    // would take the place of the queue's one entry of 1 and leave
                    // the gain where it is: only the entry's time moves.
                    holdTimes[holdHead & mask] = t;
                    gains[slot] = 1.0f;
                    gains[slot + (size_t) ringSize] = 1.0f;
                }
                else
                {
                    // Lowest required gain over the hold span.
                    while (holdTail > holdHead && holdValues[(holdTail - 1) & mask] >= required)
                        --holdTail;
                    holdValues[holdTail & mask] = required;
                    holdTimes[holdTail & mask] = t;
                    ++holdTail;
                    while (holdTimes[holdHead & mask] < t - holdSpan)
                        ++holdHead;
                    const float held = holdValues[holdHead & mask];

                    if (held < g)
                        g = held;
                    else if (held > g)
                    {
                        g += (held - g) * (1.0 - gainRelease (releaseSeconds));
                        // Even in double the release stalls short of 1, which
                        // would keep the limiter from ever resting again. Once
                        // the gain reads 1 in float it stays 1 while nothing
                        // is held, and any held gain (at most 1 - 2^-24) takes
                        // its place at once: settling it there changes nothing.
                        if (held == 1.0f && (float) g == 1.0f)
                            g = 1.0;
                    }

                    brickWallGain = (float) g;
                    gains[slot] = brickWallGain;
                    gains[slot + (size_t) ringSize] = brickWallGain;
                    if (brickWallGain != 1.0f)
                        reducedAt = n;
                }

                if (followDensity)
                    dens = nextDensity (dens, brickWallGain);
            }

        // Hann-smoothed gains over the last lookahead + 1 samples of each,
        // once the chunk's gains are written: the last window ends on them.
        if (reducedAt < now - lookahead)
            std::fill (smoothedGains, smoothedGains + count, 1.0f);
        else
            smoother.process (now - lookahead, gains + ((now - lookahead) & mask), count, smoothedGains);

        // All of the chunk's delayed writes, then all of its reads: a read
        // is never more than the look-ahead pad plus a chunk behind a write,
        // far less than the ring, so no write lands on a slot still to be
        // read, and a read of the slot written in the same step still
        // follows the write.
        const std::int64_t firstDelayed = now - detectorDelay - lookahead;
        const int unwritten = (int) std::clamp<std::int64_t> (-firstDelayed, 0, count);
        forEachRun (firstDelayed + unwritten,
                    count - unwritten,
                    mask,
                    [&] (int slot, int offset, int length) noexcept {
                        blockMin =
                            std::min (blockMin, writeDelayedRun (slot, smoothedGains + unwritten + offset, length));
                    });

        const std::int64_t firstRead = now - delay;
        const int unprimed = (int) std::clamp<std::int64_t> (-firstRead, 0, count);
        for (int ch = 0; ch < numChannels; ++ch)
            std::fill_n (io[ch] + start, unprimed, 0.0f);
        if (gainOut != nullptr)
            std::fill_n (gainOut + start, unprimed, 1.0f);

        bool passedUnchanged = gainOut == nullptr;
        forEachRun (firstRead + unprimed,
                    count - unprimed,
                    mask,
                    [&] (int slot, int offset, int length) noexcept
                    {
                        const int to = start + unprimed + offset;
                        for (int ch = 0; ch < numChannels; ++ch)
                            copyRun (outputs[ch] + slot, length, io[ch] + to);
                        if (gainOut != nullptr)
                            copyRun (outGainRing.data() + slot, length, gainOut + to);
                        passedUnchanged = passedUnchanged && allUnity (outGainRing.data() + slot, length);
                    });
        if (! passedUnchanged)
            lastChangedOutput = now + count - 1;

        now += count;
    }

    lastWritten = std::max (lastWritten, now - 1 - detectorDelay - lookahead);

    peakMaximum.position = peakPosition;
    peakMaximum.prefix = peakPrefix;
    holdQueue.head = holdHead;
    holdQueue.tail = holdTail;
    lastReducedAt = reducedAt;
    envelope = env;
    gain = g;
    density = dens;
    shapeGain = lastShaping;

    reductionDb = gainToReductionDb (blockMin);
}
} // namespace orvo
