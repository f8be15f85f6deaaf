/*
 * Computes true peak by evaluating a Kaiser-windowed sinc at 32 fractional positions per sample,
 * reading samples outside x as zero. The table is built once on first use and shared by every
 * call.
 */
#include "support/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orvo::test
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int oversampling = 32;
constexpr int halfLength = 96; // taps on either side of each point
constexpr double kaiserBeta = 12.0;

// Sums the power series term by term, each term derived from the previous one.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// coefficients[p][m] weighs x[n - halfLength + 1 + m] for the point n + p / 32.
const std::vector<std::array<double, 2 * halfLength>>& coefficients()
{
    static const auto table = []
    {
        std::vector<std::array<double, 2 * halfLength>> c ((size_t) oversampling);
        const double norm = besselI0 (kaiserBeta);

        for (int p = 0; p < oversampling; ++p)
        {
            for (int m = 0; m < 2 * halfLength; ++m)
            {
                // Distance in samples from the tap to the point; for p = 0 and m = halfLength - 1
                // it is 0, so that tap weighs 1 and the sample passes unchanged.
                const double tau = (double) p / oversampling - (m - halfLength + 1);
                const double sinc = std::abs (tau) < 1.0e-12 ? 1.0 : std::sin (pi * tau) / (pi * tau);
                const double r = tau / halfLength;
                // Taps farther than halfLength from the point weigh nothing.
                const double window = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / norm : 0.0;
                c[(size_t) p][(size_t) m] = sinc * window;
            }
        }
        return c;
    }();
    return table;
}
} // namespace

float truePeak32x (const float* x, int n)
{
    const auto& c = coefficients();
    double peak = 0.0;

    // Runs halfLength past both ends, so overshoot in the silent tails is also measured.
    for (int i = -halfLength; i < n + halfLength; ++i)
    {
        const int first = i - halfLength + 1;
        // Clips the taps to samples inside x; a point with none is skipped.
        const int mBegin = std::max (0, -first);
        const int mEnd = std::min (2 * halfLength, n - first);
        if (mBegin >= mEnd)
            continue;

        // Four points at a time keep four independent sums going.
        for (int p = 0; p < oversampling; p += 4)
        {
            double y[4] = {};
            for (int m = mBegin; m < mEnd; ++m)
            {
                const double v = x[first + m];
                for (int q = 0; q < 4; ++q)
                    y[q] += c[(size_t) (p + q)][(size_t) m] * v;
            }
            for (double v : y)
                peak = std::max (peak, std::abs (v));
        }
    }
    return (float) peak;
}
} // namespace orvo::test
