#include "engine/TruePeakDetector.h"

#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvo
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double lanczosWidth = 32.0;

double sinc (double z) noexcept
{
    return std::abs (z) < 1.0e-9 ? 1.0 : std::sin (pi * z) / (pi * z);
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
ORVO_ALWAYS_INLINE void detectPeaksWith (const float* x,
                                         int count,
                                         const float (*folded)[7][TruePeakDetector::foldedLanes],
                                         float* peaks) noexcept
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
__attribute__ ((target ("avx2,fma"))) void detectPeaksWide (const float* x,
                                                            int count,
                                                            const float (*folded)[7][TruePeakDetector::foldedLanes],
                                                            float* peaks) noexcept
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
ORVO_ALWAYS_INLINE void addWidestTap (WidestSums& a,
                                      const WidestVec (&v)[6],
                                      const float (*folded)[7][TruePeakDetector::foldedLanes]) noexcept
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
                                       const float (*folded)[7][TruePeakDetector::foldedLanes],
                                       std::integer_sequence<int, j...>) noexcept
{
    (addWidestTap<j> (a, v, folded), ...);
}

__attribute__ ((target ("avx512f,fma"))) void detectPeaksWidest (
    const float* x, int count, const float (*folded)[7][TruePeakDetector::foldedLanes], float* peaks) noexcept
{
    using Vec = FloatVector<16>::type;
    constexpr int width = 16;

    // count + 63 samples, rounded up to whole vectors plus one: within the
    // doubled history for any chunk.
    alignas (64) float run[TruePeakDetector::maxDetectedRun + 64 + width];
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
                  const float (*folded)[7][TruePeakDetector::foldedLanes],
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

//==============================================================================
TruePeakDetector::TruePeakDetector()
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

void TruePeakDetector::detect (bool wide, bool widest, int first, int count, float* peaks) const noexcept
{
    detectPeaks (wide, widest, history.data() + first, count, foldedTaps, peaks);
}

bool TruePeakDetector::quietFrom (int first, int count, float level) const noexcept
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

void TruePeakDetector::reset() noexcept
{
    history.fill (0.0f);
    historyPos = 0;
}

int TruePeakDetector::push (const float* samples, int count) noexcept
{
    const int first = (historyPos - (numTaps - 1)) & (historyLength - 1);
    for (int done = 0; done < count;)
    {
        const int slot = (historyPos + done) & (historyLength - 1);
        const int length = std::min (count - done, historyLength - slot);
        std::memcpy (history.data() + slot, samples + done, sizeof (float) * (size_t) length);
        std::memcpy (history.data() + slot + historyLength, samples + done, sizeof (float) * (size_t) length);
        done += length;
    }
    historyPos = (historyPos + count) & (historyLength - 1);
    return first;
}

double TruePeakDetector::gainBound() const noexcept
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
            const float even = foldedTaps[j][k][0];
            const float odd = k < 3 ? foldedTaps[j][4 + k][0] : 0.0f;
            sum += 2.0 * std::max (std::abs ((double) even), std::abs ((double) odd));
        }
        largest = std::max (largest, sum);
    }
    return largest * (1.0 + 1.0e-4);
}
} // namespace orvo
