/*
 * Scans float buffers for values a test should not see, counting NaNs, infinities and subnormals
 * apart, and finds the peak as the largest magnitude.
 */
#include "support/BufferChecks.h"

#include <algorithm>
#include <cmath>

namespace orvo::test
{
FiniteCounts countSpecials (const float* data, int length)
{
    FiniteCounts c;
    for (int i = 0; i < length; ++i)
    {
        const float x = data[i];
        // Checked in this order, so a sample lands in at most one count; zeros and normal values
        // are counted nowhere.
        if (std::isnan (x))
            ++c.nan;
        else if (std::isinf (x))
            ++c.inf;
        else if (std::fpclassify (x) == FP_SUBNORMAL)
            ++c.subnormal;
    }
    return c;
}

float samplePeak (const float* data, int length)
{
    float peak = 0.0f;
    for (int i = 0; i < length; ++i)
        peak = std::max (peak, std::abs (data[i]));
    return peak;
}
} // namespace orvo::test
