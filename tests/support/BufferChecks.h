#pragma once

#include <cstddef>
#include <vector>

// Buffer checks shared by the tests.
namespace orvo::test
{
struct FiniteCounts
{
    std::size_t nan = 0, inf = 0, subnormal = 0;
};

FiniteCounts countSpecials (const float* data, int length);
float samplePeak (const float* data, int length);
inline float samplePeak (const std::vector<float>& v)
{
    return samplePeak (v.data(), (int) v.size());
}
} // namespace orvo::test
