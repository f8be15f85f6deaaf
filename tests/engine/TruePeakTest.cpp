#include "support/TruePeak.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A sine faded in and out, so that its ends add no overshoot of their own.
std::vector<float> fadedSine (double cyclesPerSample, double phase, int length)
{
    auto s = orvo::test::sine (cyclesPerSample, 1.0, length, 1.0f, phase);
    const int fade = length / 4;
    for (int i = 0; i < fade; ++i)
    {
        const auto g = (float) (0.5 - 0.5 * std::cos (pi * i / fade));
        s[(size_t) i] *= g;
        s[(size_t) (length - 1 - i)] *= g;
    }
    return s;
}
} // namespace

TEST (TruePeakMeter, FindsPeaksBetweenSamples)
{
    // At a quarter of the rate with a 45 degree phase every sample sits at
    // 0.707 while the waveform reaches 1.
    const auto quarter = fadedSine (0.25, pi / 4.0, 4000);
    EXPECT_NEAR (orvo::test::truePeak32x (quarter.data(), (int) quarter.size()), 1.0f, 1.0e-3f);

    const auto slow = fadedSine (997.0 / 48000.0, 0.1, 8000);
    EXPECT_NEAR (orvo::test::truePeak32x (slow.data(), (int) slow.size()), 1.0f, 1.0e-3f);

    // A lone sample is its own peak.
    const auto click = orvo::test::impulse (400, 200, -0.5f);
    EXPECT_NEAR (orvo::test::truePeak32x (click.data(), (int) click.size()), 0.5f, 1.0e-4f);
}
