#include "tools/render/measure/HalfBandInterpolator.h"

#include "engine/WideKernels.h"

#include <cmath>
#include <cstring>

namespace render
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// Vectors of halfway points summed together: independent sums keep the adder busy.
constexpr int rows = 4;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

template <int width>
using Vec = typename orvo::FloatVector<width>::type;

// Vectors are passed by reference, never returned: a function returning an
// AVX vector would have an ABI of its own in the baseline build.
template <int width>
ORVO_ALWAYS_INLINE void load (Vec<width>& v, const float* p) noexcept
{
    std::memcpy (&v, p, sizeof (v));
}

// peak becomes the larger of peak and |v|; a NaN in v is passed over.
template <int width>
ORVO_ALWAYS_INLINE void keepLarger (Vec<width>& peak, const Vec<width>& v) noexcept
{
    const Vec<width> magnitude = v < Vec<width>{} ? -v : v;
    peak = magnitude > peak ? magnitude : peak;
}

// Every halfway point sums its pairs in the same order, from the nearest
// out, whatever width computes it: the builds round alike (the wide one is
// AVX2 without fused multiply-add).
ORVO_ALWAYS_INLINE float halfwayPoint (const float* line, int m, const float* c, int pairs) noexcept
{
    const float* older = line + m + pairs - 1;
    const float* newer = line + m + pairs;
    float sum = 0.0f;
    for (int j = 0; j < pairs; ++j)
        sum += (older[-j] + newer[j]) * c[j];
    return sum;
}

template <int width>
ORVO_ALWAYS_INLINE void
    halfwayPoints (const float* line, int m, const float* c, int pairs, Vec<width> (&sums)[rows]) noexcept
{
    for (auto& s : sums)
        s = Vec<width>{};
    const float* older = line + m + pairs - 1;
    const float* newer = line + m + pairs;
    for (int j = 0; j < pairs; ++j)
    {
        const float weight = c[j];
        for (int r = 0; r < rows; ++r)
        {
            Vec<width> o, n;
            load<width> (o, older - j + r * width);
            load<width> (n, newer + j + r * width);
            sums[r] += (o + n) * weight;
        }
    }
}

template <int width>
ORVO_ALWAYS_INLINE void interpolateIn (const float* line, int count, const float* c, int pairs, float* out) noexcept
{
    constexpr int step = width * rows;
    int m = 0;
    for (; m + step <= count; m += step)
    {
        Vec<width> sums[rows];
        halfwayPoints<width> (line, m, c, pairs, sums);
        float halfway[step];
        std::memcpy (halfway, sums, sizeof (halfway));
        const float* kept = line + m + pairs - 1;
        for (int i = 0; i < step; ++i)
        {
            out[2 * (m + i)] = kept[i];
            out[2 * (m + i) + 1] = halfway[i];
        }
    }
    for (; m < count; ++m)
    {
        out[2 * m] = line[m + pairs - 1];
        out[2 * m + 1] = halfwayPoint (line, m, c, pairs);
    }
}

template <int width>
ORVO_ALWAYS_INLINE float peakIn (const float* line, int count, const float* c, int pairs, float peak) noexcept
{
    constexpr int step = width * rows;
    Vec<width> highest = Vec<width>{} + peak;
    int m = 0;
    for (; m + step <= count; m += step)
    {
        Vec<width> sums[rows];
        halfwayPoints<width> (line, m, c, pairs, sums);
        for (int r = 0; r < rows; ++r)
        {
            Vec<width> kept;
            load<width> (kept, line + m + pairs - 1 + r * width);
            keepLarger<width> (highest, sums[r]);
            keepLarger<width> (highest, kept);
        }
    }
    float lanes[width];
    std::memcpy (lanes, &highest, sizeof (lanes));
    for (auto v : lanes)
        peak = v > peak ? v : peak;
    for (; m < count; ++m)
        for (const auto v : { line[m + pairs - 1], halfwayPoint (line, m, c, pairs) })
            peak = std::abs (v) > peak ? std::abs (v) : peak;
    return peak;
}

void interpolateBaseline (const float* line, int count, const float* c, int pairs, float* out) noexcept
{
    interpolateIn<4> (line, count, c, pairs, out);
}

float peakBaseline (const float* line, int count, const float* c, int pairs, float peak) noexcept
{
    return peakIn<4> (line, count, c, pairs, peak);
}

#if ORVO_WIDE_KERNELS
// Picked by hand at run time, as the engine picks its kernels: no ifunc
// resolver, which sanitizers and Windows do not have.
__attribute__ ((target ("avx2"))) void
    interpolateWide (const float* line, int count, const float* c, int pairs, float* out) noexcept
{
    interpolateIn<8> (line, count, c, pairs, out);
}

__attribute__ ((target ("avx2"))) float
    peakWide (const float* line, int count, const float* c, int pairs, float peak) noexcept
{
    return peakIn<8> (line, count, c, pairs, peak);
}
#endif
} // namespace

std::vector<float> halfBandTaps (const HalfBandDesign& design)
{
    std::vector<double> h ((size_t) design.pairs);
    double sum = 0.0;
    const auto span = 2.0 * design.pairs + 1.0; // the window reaches zero just past the outermost pair
    for (int j = 0; j < design.pairs; ++j)
    {
        const double t = j + 0.5; // in input samples
        const double r = 2.0 * t / span;
        const double window = besselI0 (design.kaiserBeta * std::sqrt (1.0 - r * r)) / besselI0 (design.kaiserBeta);
        h[(size_t) j] = std::sin (pi * t) / (pi * t) * window;
        sum += 2.0 * h[(size_t) j];
    }
    std::vector<float> taps ((size_t) design.pairs);
    for (size_t j = 0; j < h.size(); ++j)
        taps[j] = (float) (h[j] / sum);
    return taps;
}

void interpolateHalfBand (const float* line, int count, const std::vector<float>& taps, float* out) noexcept
{
#if ORVO_WIDE_KERNELS
    if (orvo::hasWideVectors())
        return interpolateWide (line, count, taps.data(), (int) taps.size(), out);
#endif
    interpolateBaseline (line, count, taps.data(), (int) taps.size(), out);
}

float peakOfHalfBand (const float* line, int count, const std::vector<float>& taps, float peak) noexcept
{
#if ORVO_WIDE_KERNELS
    if (orvo::hasWideVectors())
        return peakWide (line, count, taps.data(), (int) taps.size(), peak);
#endif
    return peakBaseline (line, count, taps.data(), (int) taps.size(), peak);
}
} // namespace render
