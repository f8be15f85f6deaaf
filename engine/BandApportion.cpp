/*
 * Thin scalar entry points: the bass gain g^power is worked out when needed, and both gains go to
 * the shared lane routine apportionLanes.
 */
#include "engine/BandApportion.h"

#include <cmath>

namespace orvo
{
BandGains apportionReduction (float g, float power, float lowShare) noexcept
{
    return apportionReductionFrom (g, std::pow (g, power), lowShare);
}

BandGains apportionReductionFrom (float g, float bassGain, float lowShare) noexcept
{
    BandGains gains;
    apportionLanes (g, bassGain, lowShare, gains.low, gains.high);
    return gains;
}
} // namespace orvo
