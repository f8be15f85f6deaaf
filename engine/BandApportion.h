#pragma once

#include "engine/WideKernels.h"

namespace orvo
{
// The gains given to the bass band and to the rest for one sample of
// split-bass limiting.
struct BandGains
{
    float low = 1.0f;
    float high = 1.0f;
};

// Splits a full-band gain g (<= 1) between the bass and the rest so that
// their share-weighted average stays g: the bass gets the gentler g^power
// and the rest makes up the difference, but is never pulled below
// restFloor x g. lowShare is the bass's share of the band peaks (0 ... 1).
BandGains apportionReduction (float g, float power, float lowShare) noexcept;

// The same, given the bass's gentler gain g^power already worked out.
BandGains apportionReductionFrom (float g, float bassGain, float lowShare) noexcept;

// apportionReductionFrom for a float or for each lane of a vector of floats
// (GCC vector extensions): the same operations in the same order, so a lane
// comes out exactly as the scalar call would.
template <typename V>
ORVO_ALWAYS_INLINE void apportionLanes (const V& g, const V& bassGain, const V& lowShare, V& low, V& high) noexcept
{
    constexpr float restFloor = 0.3f;   // the rest never goes below 0.3 x g
    constexpr float minShare = 1.0e-4f; // below this a share cannot carry the balance
    const V one = V{} + 1.0f;

    const V highShare = 1.0f - lowShare;
    const V floorGain = restFloor * g;

    V gLow = bassGain;
    V gHigh = highShare > minShare ? (g - lowShare * gLow) / highShare : g;

    const auto belowFloor = gHigh < floorGain;
    gLow = belowFloor ? (lowShare > minShare ? (g - highShare * floorGain) / lowShare : g) : gLow;
    gHigh = belowFloor ? floorGain : gHigh;

    low = gLow < g ? g : (one < gLow ? one : gLow);
    high = gHigh < floorGain ? floorGain : (g < gHigh ? g : gHigh);
}
} // namespace orvo
