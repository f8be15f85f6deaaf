#include "engine/BandApportion.h"

#include <algorithm>
#include <cmath>

namespace orvo
{
namespace
{
constexpr float restFloor = 0.3f;   // the rest never goes below 0.3 x g
constexpr float minShare = 1.0e-4f; // below this a share cannot carry the balance
} // namespace

BandGains apportionReduction (float g, float power, float lowShare) noexcept
{
    return apportionReductionFrom (g, std::pow (g, power), lowShare);
}

BandGains apportionReductionFrom (float g, float bassGain, float lowShare) noexcept
{
    const float highShare = 1.0f - lowShare;
    const float floorGain = restFloor * g;

    float gLow = bassGain;
    float gHigh = highShare > minShare ? (g - lowShare * gLow) / highShare : g;

    if (gHigh < floorGain)
    {
        gHigh = floorGain;
        gLow = lowShare > minShare ? (g - highShare * floorGain) / lowShare : g;
    }

    return { std::clamp (gLow, g, 1.0f), std::clamp (gHigh, floorGain, g) };
}
} // namespace orvo
