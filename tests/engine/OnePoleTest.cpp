#include "engine/OnePole.h"

#include <gtest/gtest.h>

#include <cmath>

// Against exp in long double of the same argument: within a step of the last place of a double
// over the time constants the smoothers use, short ones (the library's exp)
// and long ones (the polynomial) alike, and across the switch between them.
TEST (OnePoleCoefficient, IsExpOfMinusOneOverTheTimeConstantInSamples)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (double seconds = 1.0e-5; seconds < 20.0; seconds *= 1.0137)
        {
            const double x = -1.0 / (seconds * rate); // the argument as the function rounds it
            const long double exact = std::exp ((long double) x);
            const double got = orvo::onePoleCoefficient (seconds, rate);
            const double step = std::nextafter ((double) exact, 2.0) - (double) exact;
            ASSERT_LE (std::fabs ((long double) got - exact), (long double) step)
                << seconds << " s at " << rate << " Hz";
        }

    const double edge = 1024.0 / 48000.0; // an argument of exactly -2^-10
    for (const double seconds : { std::nextafter (edge, 0.0), edge, std::nextafter (edge, 1.0) })
        EXPECT_NEAR (orvo::onePoleCoefficient (seconds, 48000.0), std::exp (-1.0 / (seconds * 48000.0)), 2.3e-16);
}

TEST (OnePoleCoefficient, OutOfRangeTimesFallBackToTheLibrary)
{
    EXPECT_EQ (orvo::onePoleCoefficient (0.0, 48000.0), 0.0);
    EXPECT_EQ (orvo::onePoleCoefficient (-0.5, 48000.0), std::exp (1.0 / (0.5 * 48000.0)));
    EXPECT_TRUE (std::isnan (orvo::onePoleCoefficient (std::nan (""), 48000.0)));
}
