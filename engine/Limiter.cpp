#include "engine/Limiter.h"

#include "engine/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

#if defined(__GNUC__)
#define ORVO_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
#define ORVO_ALWAYS_INLINE inline
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVO_HAS_AVX2_DETECTOR 1
#else
#define ORVO_HAS_AVX2_DETECTOR 0
#endif

template <int width>
struct FloatVector;
template <>
struct FloatVector<4>
{
    typedef float type __attribute__ ((vector_size (16)));
};
template <>
struct FloatVector<8>
{
    typedef float type __attribute__ ((vector_size (32)));
};

// The detector for count samples, x pointing at the first one's x(n - 63).
// Vectorised across consecutive samples: every lane sums its own taps in
// order, so nothing needs reassociating, and the accumulators stay in
// registers for all 32 folded taps.
template <int width>
ORVO_ALWAYS_INLINE void detectPeaksWith (
    const float* x, int count, const float (*evenTaps)[4], const float (*oddTaps)[3], float* peaks) noexcept
{
    using Vec = typename FloatVector<width>::type;
    constexpr int taps = 64;

    for (int base = 0; base < count; base += width)
    {
        const float* xb = x + base;
        Vec e0{}, e1{}, e2{}, e3{}, o0{}, o1{}, o2{};

        for (int j = 0; j < taps / 2; ++j)
        {
            Vec early, late;
            std::memcpy (&early, xb + j, sizeof (Vec));
            std::memcpy (&late, xb + (taps - 1 - j), sizeof (Vec));
            const Vec sum = early + late;
            const Vec diff = early - late;

            e0 += evenTaps[j][0] * sum;
            e1 += evenTaps[j][1] * sum;
            e2 += evenTaps[j][2] * sum;
            e3 += evenTaps[j][3] * sum;
            o0 += oddTaps[j][0] * diff;
            o1 += oddTaps[j][1] * diff;
            o2 += oddTaps[j][2] * diff;
        }

        const int lanes = std::min (width, count - base);
        for (int l = 0; l < lanes; ++l)
        {
            const float a = std::max (std::abs (xb[taps / 2 - 1 + l]), std::abs (e3[l]));
            const float b = std::max (std::abs (e0[l] + o0[l]), std::abs (e0[l] - o0[l]));
            const float c = std::max (std::abs (e1[l] + o1[l]), std::abs (e1[l] - o1[l]));
            const float d = std::max (std::abs (e2[l] + o2[l]), std::abs (e2[l] - o2[l]));
            peaks[base + l] = std::max (std::max (a, b), std::max (c, d));
        }
    }
}

#if ORVO_HAS_AVX2_DETECTOR
// Chosen at run time where the processor has it; the build itself stays at
// the baseline instruction set.
__attribute__ ((target ("avx2,fma"))) void detectPeaksWide (
    const float* x, int count, const float (*evenTaps)[4], const float (*oddTaps)[3], float* peaks) noexcept
{
    detectPeaksWith<8> (x, count, evenTaps, oddTaps, peaks);
}

bool hasWideDetector() noexcept
{
    static const bool supported = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return supported;
}
#endif

// Sum of w[k] * g[k] for a length that is a multiple of 8: four running
// vector sums keep the chains of dependent additions short.
ORVO_ALWAYS_INLINE float windowSum (const float* w, const float* g, int length) noexcept
{
    using Vec = FloatVector<4>::type;
    constexpr int lanes = 4;
    Vec acc0{}, acc1{}, acc2{}, acc3{};

    const auto product = [w, g] (int k) noexcept
    {
        Vec a, b;
        std::memcpy (&a, w + k, sizeof (Vec));
        std::memcpy (&b, g + k, sizeof (Vec));
        return a * b;
    };

    int k = 0;
    for (; k + 4 * lanes <= length; k += 4 * lanes)
    {
        acc0 += product (k);
        acc1 += product (k + lanes);
        acc2 += product (k + 2 * lanes);
        acc3 += product (k + 3 * lanes);
    }
    if (k < length)
    {
        acc0 += product (k);
        acc1 += product (k + lanes);
    }

    const Vec total = (acc0 + acc2) + (acc1 + acc3);
    return (total[0] + total[2]) + (total[1] + total[3]);
}

void detectPeaks (
    const float* x, int count, const float (*evenTaps)[4], const float (*oddTaps)[3], float* peaks) noexcept
{
#if ORVO_HAS_AVX2_DETECTOR
    if (hasWideDetector())
        return detectPeaksWide (x, count, evenTaps, oddTaps, peaks);
#endif
    detectPeaksWith<4> (x, count, evenTaps, oddTaps, peaks);
}
} // namespace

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

            evenTaps[j][k] = even;
            if (k < 3)
                oddTaps[j][k] = odd;
        }
    }

    history.fill (0.0f);
}

void Limiter::Channel::detect (int first, int count, float* peaks) const noexcept
{
    detectPeaks (history.data() + first, count, evenTaps, oddTaps, peaks);
}

//==============================================================================
void Limiter::MonotonicQueue::clear (int size)
{
    values.assign ((size_t) size, 0.0f);
    times.assign ((size_t) size, 0);
    head = tail = 0;
}

//==============================================================================
Limiter::Limiter() = default;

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

    // A rebuilt window never needs more than this, so setSettings never allocates.
    window.reserve ((size_t) (maxLookahead + 2 * windowGranule));
    buildWindow();

    peakWindow = std::max (minimumSpan, (int) std::lround (peakWindowSeconds * sampleRate));
    ringSize = nextPowerOfTwo (std::max (peakWindow, maxLookahead) + ringMargin);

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
    peakQueue.clear (ringSize);

    now = 0;
    envelope = 0.0f;
    shapeGain = 1.0f;
    gain = 1.0f;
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
    buildWindow();
}

void Limiter::buildWindow()
{
    // Hann over lookahead + 1 points, zero-padded to whole vectors.
    const int points = lookahead + 1;
    window.assign ((size_t) ((lookahead / windowGranule) * windowGranule + windowGranule), 0.0f);

    double sum = 0.0;
    for (int i = 0; i < points; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / points));
        sum += window[(size_t) i];
    }

    for (auto& w : window)
        w = (float) (w / sum);
}

//==============================================================================
void Limiter::process (float* const* io, int numChannels, int numSamples, float* gainOut) noexcept
{
    reductionDb = 0.0f;

    if (numSamples <= 0 || numChannels <= 0 || ringSize < 2)
        return;

    numChannels = std::min (numChannels, maxChannels);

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

    const bool fixedRelease = settings.releaseMs > fixedReleaseThresholdMs;
    const float fixedReleaseSeconds = settings.releaseMs * 0.001f * settings.releaseScale;

    // The queue must never hold more entries than its ring.
    const int holdSpan = std::min (std::max (lookahead, msToSamples (settings.holdMs, sr)), ringSize - ringMargin);

    const float* const windowData = window.data();
    const int windowLength = (int) window.size();

    float blockMin = 1.0f;

    // The state the sample loop carries, in locals so that the compiler can
    // keep it in registers across the ring stores. The envelope and the gain
    // glide in double: in float, a slow release towards a level stalls short
    // of it once its step drops under half a unit in the last place, which
    // would leave a small reduction standing for good.
    double env = envelope, g = gain;
    float dens = density;
    float* const gains = gainRing.data();
    float* const peakValues = peakQueue.values.data();
    std::int64_t* const peakTimes = peakQueue.times.data();
    std::int64_t peakHead = peakQueue.head, peakTail = peakQueue.tail;
    float* const holdValues = holdQueue.values.data();
    std::int64_t* const holdTimes = holdQueue.times.data();
    std::int64_t holdHead = holdQueue.head, holdTail = holdQueue.tail;

    // Coefficients that only change with the release time, worked out again
    // only when it changes (under the automatic release it settles at either
    // end of its range most of the time).
    float lastShaping = shapeGain;
    double shapedEnvelope = -1.0;
    float shapedEnvelopeGain = 1.0f;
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

    alignas (16) float inputGains[chunkLength];
    alignas (16) float peaks[chunkLength];
    alignas (16) float channelPeaks[chunkLength];

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);

        for (int i = 0; i < count; ++i)
        {
            inputGain += (targetGain - inputGain) * (1.0f - aIn);
            inputGains[i] = inputGain;
        }

        // Detector: the chunk goes into the history first, then all its
        // samples are detected together.
        std::fill (peaks, peaks + chunkLength, 0.0f);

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
            {
                const float x = in[i] * inputGains[i];
                c.inputRing[(size_t) ((now + i) & mask)] = x;
                c.history[(size_t) c.historyPos] = x;
                c.history[(size_t) (c.historyPos + historyLength)] = x;
                c.historyPos = (c.historyPos + 1) & (historyLength - 1);
            }

            c.detect (first, count, channelPeaks);

            for (int i = 0; i < count; ++i)
                peaks[i] = std::max (peaks[i], channelPeaks[i]);
        }

        for (int i = 0; i < count; ++i)
        {
            const float w = peaks[i];
            const auto slot = (size_t) (now & mask);
            const std::int64_t t = now - detectorDelay;
            const auto detectorSlot = (size_t) (t & mask);

            const float releaseSeconds =
                fixedRelease ? fixedReleaseSeconds
                             : (fastestAutoReleaseSeconds + autoReleaseSpanSeconds * dens) * settings.releaseScale;

            // Loudest detected peak of the last 40 ms.
            while (peakTail > peakHead && peakValues[(peakTail - 1) & mask] <= w)
                --peakTail;
            peakValues[peakTail & mask] = w;
            peakTimes[peakTail & mask] = t;
            ++peakTail;
            while (peakHead < peakTail && peakTimes[peakHead & mask] < t - peakWindow)
                ++peakHead;
            const float recentPeak = peakHead < peakTail ? peakValues[peakHead & mask] : 0.0f;

            if (w > env)
            {
                env += (w - env) * (1.0 - aAtk);
            }
            else if (env > recentPeak)
            {
                const float envelopeSeconds = std::clamp (settings.envelopeReleaseScale * releaseSeconds,
                                                          shortestEnvelopeReleaseSeconds,
                                                          longestEnvelopeReleaseSeconds);
                env += (recentPeak - env) * (1.0 - envelopeRelease (envelopeSeconds));
            }

            float shaping = 1.0f;
            if (settings.shape && env > ceiling)
            {
                // The envelope often stands still; the power is costly.
                if (env != shapedEnvelope)
                {
                    shapedEnvelope = env;
                    shapedEnvelopeGain = std::pow ((float) (ceiling / env), settings.shapeExponent);
                }
                shaping = shapedEnvelopeGain;
            }
            shapeRing[detectorSlot] = shaping;
            lastShaping = shaping;

            const float shapedPeak = w * shaping;
            const float required = shapedPeak > ceiling ? ceiling / shapedPeak : 1.0f;

            // Lowest required gain over the hold span.
            while (holdTail > holdHead && holdValues[(holdTail - 1) & mask] >= required)
                --holdTail;
            holdValues[holdTail & mask] = required;
            holdTimes[holdTail & mask] = t;
            ++holdTail;
            while (holdHead < holdTail && holdTimes[holdHead & mask] < t - holdSpan)
                ++holdHead;
            const float held = holdHead < holdTail ? holdValues[holdHead & mask] : 1.0f;

            if (held < g)
                g = held;
            else if (held > g)
                g += (held - g) * (1.0 - gainRelease (releaseSeconds));

            const auto brickWallGain = (float) g;
            gains[slot] = brickWallGain;
            gains[slot + (size_t) ringSize] = brickWallGain;

            dens =
                std::clamp (dens + ((1.0f - brickWallGain) * densityPerReduction - dens) * (1.0f - aDen), 0.0f, 1.0f);

            // Hann-smoothed gain over the last lookahead + 1 samples.
            const float smoothed = windowSum (windowData, gains + ((now - lookahead) & mask), windowLength);

            const std::int64_t d = t - lookahead;
            if (d >= 0)
            {
                const auto delayedSlot = (size_t) (d & mask);
                const float total = smoothed * shapeRing[delayedSlot];
                for (auto& c : channels)
                {
                    const float s = c.inputRing[delayedSlot];
                    c.outputRing[slot] = s * total;
                    c.dryRing[slot] = s;
                }
                outGainRing[slot] = total;
                blockMin = std::min (blockMin, total);
            }
            else
            {
                for (auto& c : channels)
                {
                    c.outputRing[slot] = 0.0f;
                    c.dryRing[slot] = 0.0f;
                }
                outGainRing[slot] = 1.0f;
            }

            const bool primed = now >= padDelay;
            const auto readSlot = (size_t) ((now - padDelay) & mask);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto& ring =
                    gainOut != nullptr ? channels[(size_t) ch].dryRing : channels[(size_t) ch].outputRing;
                io[ch][start + i] = primed ? ring[readSlot] : 0.0f;
            }

            if (gainOut != nullptr)
                gainOut[start + i] = primed ? outGainRing[readSlot] : 1.0f;

            ++now;
        }
    }

    peakQueue.head = peakHead;
    peakQueue.tail = peakTail;
    holdQueue.head = holdHead;
    holdQueue.tail = holdTail;
    envelope = env;
    gain = g;
    density = dens;
    shapeGain = lastShaping;

    reductionDb = gainToReductionDb (blockMin);
}
} // namespace orvo
