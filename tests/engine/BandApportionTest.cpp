#include "engine/BandApportion.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (BandApportion, FullPowerGivesBothBandsTheFullBandGain)
{
    for (float g : { 0.1f, 0.5f, 0.9f })
        for (float share : { 0.1f, 0.5f, 0.9f })
        {
            const auto gains = orvo::apportionReduction (g, 1.0f, share);
            EXPECT_NEAR (gains.low, g, 1.0e-6f);
            EXPECT_NEAR (gains.high, g, 1.0e-6f);
        }
}

TEST (BandApportion, BassGetsTheGentlerPowerAndTheRestMakesUpTheDifference)
{
    // Bass 100 % (power 0.3), about 2 dB of reduction, bass carrying 70 % of the peaks.
    const float g = 0.8f, share = 0.7f;
    const auto gains = orvo::apportionReduction (g, 0.3f, share);

    EXPECT_NEAR (gains.low, std::pow (g, 0.3f), 1.0e-6f);
    EXPECT_LT (gains.high, g);
    EXPECT_GE (gains.high, 0.3f * g);
    EXPECT_NEAR (share * gains.low + (1.0f - share) * gains.high, g, 1.0e-5f);
}

TEST (BandApportion, RestIsNeverPulledBelowItsFloor)
{
    // Deep reduction with the bass dominating: the rest would need to go
    // below 0.3 g, so it stops there and the bass takes the remainder.
    const float g = 0.5f, share = 0.9f;
    const auto gains = orvo::apportionReduction (g, 0.3f, share);

    EXPECT_NEAR (gains.high, 0.3f * g, 1.0e-6f);
    EXPECT_NEAR (share * gains.low + (1.0f - share) * gains.high, g, 1.0e-5f);
    EXPECT_LT (gains.low, std::pow (g, 0.3f));
}

TEST (BandApportion, GainsStayWithinTheirBoundsEverywhere)
{
    for (float g = 0.001f; g <= 1.0f; g *= 1.3f)
        for (float share = 0.0f; share <= 1.0f; share += 0.05f)
            for (float power : { 0.3f, 0.51f, 0.8f, 1.0f })
            {
                const auto gains = orvo::apportionReduction (g, power, share);
                EXPECT_GE (gains.low, g);
                EXPECT_LE (gains.low, 1.0f);
                EXPECT_GE (gains.high, 0.3f * g * (1.0f - 1.0e-6f));
                EXPECT_LE (gains.high, g);
                EXPECT_GE (gains.low, gains.high); // the bass is never turned down more
            }
}

TEST (BandApportion, VectorLanesMatchTheScalarCallExactly)
{
    // The split-bass path apportions four samples at a time; each lane must
    // round exactly as the scalar call, through both branches of the floor.
    typedef float Vec __attribute__ ((vector_size (16)));
    for (float g = 0.001f; g <= 1.0f; g *= 1.17f)
        for (float share = 0.0f; share <= 1.0f; share += 0.0625f)
        {
            const Vec gs = { g, g * 0.999f, g, g };
            const Vec bass = { std::pow (g, 0.3f), std::pow (g * 0.999f, 0.58f), g, 1.0f };
            const Vec shares = { share, share, 1.0f - share, share * share };
            Vec low, high;
            orvo::apportionLanes (gs, bass, shares, low, high);
            for (int k = 0; k < 4; ++k)
            {
                const auto expected = orvo::apportionReductionFrom (gs[k], bass[k], shares[k]);
                ASSERT_EQ (low[k], expected.low) << "g " << gs[k] << ", share " << shares[k];
                ASSERT_EQ (high[k], expected.high) << "g " << gs[k] << ", share " << shares[k];
            }
        }
}
