/*
 * Checks the smoother against a direct sum of normalised Hann weights worked out in long double,
 * over gain curves shaped like a limiter's. hannWeights builds the weights, directHann applies
 * them to the points samples starting at a given index, and gainCurve makes a reproducible curve
 * from a seeded generator. The first test checks every output sample within 1e-7 across calls of
 * random size with occasional jumps in start. The second checks that once the window covers only
 * ones, the output is exactly 1 whatever came before.
 */
#include "engine/HannSmoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The normalised window, worked out directly in long double.
std::vector<long double> hannWeights (int points)
{
    // Weights are taken at half-sample positions (k + 0.5) / points, so neither end weight is
    // zero: points = 1 gives 0.5 - 0.5 cos(pi) = 1, and points = 2 gives 0.5 and 0.5.
    std::vector<long double> w ((std::size_t) points);
    long double total = 0.0L;
    for (int k = 0; k < points; ++k)
        total += w[(std::size_t) k] = 0.5L - 0.5L * std::cos (2.0L * (long double) pi * (k + 0.5L) / points);
    // Dividing by the total makes the weights sum to 1, so a constant curve comes out as that
    // constant.
    for (auto& v : w)
        v /= total;
    return w;
}

// Reads w.size() samples forward from start; the caller keeps start + w.size() within the curve.
// The sum is rounded to float only once, at the end.
float directHann (const std::vector<float>& curve, std::size_t start, const std::vector<long double>& w)
{
    long double weighted = 0.0L;
    for (std::size_t k = 0; k < w.size(); ++k)
        weighted += w[k] * curve[start + k];
    return (float) weighted;
}

// Gains as a limiter makes them: stretches of 1, sudden drops, releases.
std::vector<float> gainCurve (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> depth (0.001f, 1.0f);
    std::uniform_int_distribution<int> stretch (1, 700);
    std::vector<float> g ((std::size_t) length, 1.0f);
    float level = 1.0f;
    for (int i = 0; i < length;)
    {
        // Each stretch is 1 to 700 samples long. A quarter of stretches reset the level to 1; the
        // rest can only lower it, to a random depth from 0.001 up.
        const int n = stretch (rng);
        const bool releasing = (rng() & 1u) != 0;
        if ((rng() & 3u) == 0)
            level = 1.0f;
        else
            level = std::min (level, depth (rng));
        for (int k = 0; k < n && i < length; ++k, ++i)
        {
            g[(std::size_t) i] = level;
            // A releasing stretch moves the level 1% of the way back to 1 on every sample.
            if (releasing)
                level += (1.0f - level) * 0.01f;
        }
    }
    return g;
}
} // namespace

// Against the direct sum, to within the rounding of the float result, over
// window lengths from 1 to a 5 ms look-ahead at 192 kHz, calls of many
// sizes, calls that follow on and calls that jump.
TEST (HannSmoother, MatchesTheDirectWeightedSum)
{
    const int length = 60000;
    const auto curve = gainCurve (length, 7);
    for (const int points : { 1, 2, 3, 9, 23, 64, 65, 121, 241, 961 })
    {
        SCOPED_TRACE (points);
        const auto weights = hannWeights (points);
        orvo::HannSmoother smoother;
        // The maximum of 961 points matches the longest window in the list, and the block of 64
        // matches the output buffer.
        smoother.prepare (961, 64);
        smoother.setPoints (points);
        // Seeding with points gives each window length its own reproducible pattern of call sizes
        // and jumps.
        std::mt19937 rng ((unsigned) points);
        std::vector<float> out (64);
        // The bound keeps start + count + points inside the curve, so directHann never reads past
        // its end.
        for (std::int64_t start = 0; start + 64 + points < length;)
        {
            const int count = 1 + (int) (rng() % 64);
            smoother.process (start, curve.data() + start, count, out.data());
            for (int j = 0; j < count; ++j)
            {
                const float expected = directHann (curve, (std::size_t) (start + j), weights);
                ASSERT_NEAR (out[(std::size_t) j], expected, 1.0e-7f) << "output at " << start + j;
            }
            // About one call in 50 skips 1 to 300 samples, so the next call's start does not
            // follow on from the last one.
            start += count + ((rng() % 50) == 0 ? 1 + (int) (rng() % 300) : 0);
        }
    }
}

TEST (HannSmoother, OnesGiveExactlyOneAfterAnyHistory)
{
    for (const int points : { 1, 24, 121, 240, 481 })
    {
        SCOPED_TRACE (points);
        auto curve = gainCurve (20000, 3);
        // The second half is all ones, and the first half is arbitrary history before it.
        std::fill (curve.begin() + 10000, curve.end(), 1.0f);
        orvo::HannSmoother smoother;
        smoother.prepare (481, 64);
        smoother.setPoints (points);
        std::vector<float> out (64);
        for (int start = 0; start + 64 + points < 20000; start += 64)
        {
            smoother.process (start, curve.data() + start, 64, out.data());
            // Only blocks starting at 10000 or later are checked, where every sample the window
            // reads is 1. The equality is exact, so rounding left over from the earlier history
            // must not show.
            if (start < 10000)
                continue;
            for (float v : out)
                ASSERT_EQ (v, 1.0f) << "at " << start;
        }
    }
}
