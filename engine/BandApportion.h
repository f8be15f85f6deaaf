#pragma once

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
} // namespace orvo
