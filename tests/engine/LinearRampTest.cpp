/*
 * Checks orvo::LinearRamp sample by sample: it glides linearly from the reset value to a target
 * over the reset length, lands exactly on it, restarts only on a new target, and jumps at once
 * when the length is zero.
 */
#include "engine/LinearRamp.h"

#include <gtest/gtest.h>

TEST (LinearRamp, ReachesTheTargetExactlyAfterTheRampLength)
{
    orvo::LinearRamp ramp;
    ramp.reset (480, 1.0f);
    ramp.setTarget (0.25f);

    float previous = 1.0f;
    for (int i = 1; i < 480; ++i)
    {
        const float v = ramp.getNextValue();
        EXPECT_LT (v, previous);
        // Step i of 480 from 1 to 0.25 is 1 - 0.75 * i / 480, e.g. 0.625 at i = 240.
        EXPECT_NEAR (v, 1.0f - 0.75f * (float) i / 480.0f, 1.0e-5f);
        previous = v;
    }
    EXPECT_EQ (ramp.getNextValue(), 0.25f);
    EXPECT_FALSE (ramp.isRamping());
    EXPECT_EQ (ramp.getNextValue(), 0.25f);
}

TEST (LinearRamp, SameTargetDoesNotRestartAndNewTargetTurnsFromWhereItStands)
{
    orvo::LinearRamp ramp;
    ramp.reset (100, 0.0f);
    ramp.setTarget (1.0f);
    for (int i = 0; i < 50; ++i)
        ramp.getNextValue();
    ramp.setTarget (1.0f); // unchanged: keeps counting down
    for (int i = 0; i < 49; ++i)
        ramp.getNextValue();
    EXPECT_EQ (ramp.getNextValue(), 1.0f);

    ramp.setTarget (0.0f);
    for (int i = 0; i < 50; ++i)
        ramp.getNextValue();
    ramp.setTarget (1.0f); // from 0.5 back up, over a whole ramp again
    // The first step from 0.5 covers 0.5 / 100, giving 0.505.
    EXPECT_NEAR (ramp.getNextValue(), 0.5f + 0.5f / 100.0f, 1.0e-5f);
}

TEST (LinearRamp, ZeroLengthJumps)
{
    orvo::LinearRamp ramp;
    ramp.reset (0, 1.0f);
    ramp.setTarget (2.0f);
    EXPECT_FALSE (ramp.isRamping());
    EXPECT_EQ (ramp.getNextValue(), 2.0f);
}
