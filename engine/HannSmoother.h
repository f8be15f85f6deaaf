#pragma once

#include <cstdint>
#include <vector>

namespace orvo
{
// A sliding Hann-weighted average (weights summing to 1) of a curve, over
// `points` samples, at a constant cost per sample whatever the length. The
// window is one period of a raised cosine, so the weighted sum is a plain
// running sum less the real part of a rotating complex sum; both are kept in
// double and carried from call to call, and the complex one is worked out
// afresh from the curve every few calls so that its rounding cannot build up.
// A window of ones gives exactly 1.
class HannSmoother
{
public:
    // Room for windows of up to maxPoints; allocates.
    void prepare (int maxPoints, int maxCount);

    // A new length (at most the prepared one); forgets the state.
    void setPoints (int newPoints) noexcept;

    // out[j] = sum over k < points of w[k] x curve[j + k] for j < count (at
    // most the prepared count), the window of out[j] starting at `start` + j.
    // curve holds count + points - 1 values. A call whose start follows on
    // from the last one's carries on from it; any other starts afresh.
    void process (std::int64_t start, const float* curve, int count, float* out) noexcept;

    void forget() noexcept { nextStart = -1; }

private:
    void rebuild (const float* curve) noexcept;

    // Over k: cos and sin of theta (k + 1/2) and of theta k, theta = 2 pi / points.
    std::vector<double> halfCos, halfSin, wholeCos, wholeSin;
    int points = 1;
    double scale = 1.0; // 1 / the sum of the unnormalised weights 1 - cos theta (k + 1/2)

    double sum = 0.0, re = 0.0, im = 0.0; // at the last output
    float lastOldest = 0.0f;              // the first value of the last output's window
    std::int64_t nextStart = -1;
    int callsSinceRebuild = 0;
};
} // namespace orvo
