#pragma once

#include <cstdint>
#include <vector>

namespace orvo::test
{
// Pink (1/f) noise from a fixed seed: white noise through Paul Kellet's
// economy filter, scaled so its largest sample is `peak`.
std::vector<float> pinkNoise (int length, float peak, std::uint32_t seed);
} // namespace orvo::test
