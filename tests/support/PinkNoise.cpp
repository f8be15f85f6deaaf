/*
 * Seeded white noise is shaped by three leaky one-pole sums plus a direct share, computed in
 * double, then scaled by one factor so the largest magnitude equals peak.
 */
#include "support/PinkNoise.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace orvo::test
{
std::vector<float> pinkNoise (int length, float peak, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> white (-1.0, 1.0);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    std::vector<double> pink ((size_t) std::max (0, length));
    for (auto& s : pink)
    {
        const auto w = white (rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s = b0 + b1 + b2 + w * 0.1848;
    }

    // The floor keeps the division finite for an empty or all-zero signal.
    double largest = 1.0e-12;
    for (auto s : pink)
        largest = std::max (largest, std::abs (s));

    std::vector<float> out (pink.size());
    for (size_t i = 0; i < pink.size(); ++i)
        out[i] = (float) (pink[i] / largest * peak);
    return out;
}
} // namespace orvo::test
