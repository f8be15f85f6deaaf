#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvo
{
// Largest value of each of two interleaved series (pairs a0 b0 a1 b1 ...)
// over a sliding span, a run of samples at a time: each output covers its own
// sample and the `span` before it, earlier runs included. Values must be
// >= 0; samples never fed (before the start, or skipped) count as 0.
//
// A run is answered with doubling passes (the maximum of 2, 4, 8 ...
// neighbours, then of two overlapping windows), which are branch-free and
// vectorise; the maxima are exact whatever the order they are taken in.
class SlidingMaximum
{
public:
    // Room for a span of `span` samples and runs of up to `maxLength`; allocates.
    void prepare (int newSpan, int newMaxLength)
    {
        span = std::max (0, newSpan);
        maxLength = std::max (1, newMaxLength);
        work.assign (2 * (std::size_t) (span + maxLength), 0.0f);
        history.assign (2 * (std::size_t) span, 0.0f);
        maxima.assign (2 * (std::size_t) maxLength, 0.0f);
        reset();
    }

    void reset() noexcept { std::fill (work.begin(), work.end(), 0.0f); }

    // Lets `count` samples pass with no values.
    void skip (std::int64_t count) noexcept
    {
        if (count <= 0)
            return;
        const std::size_t keep = count >= span ? 0 : 2 * (std::size_t) (span - count);
        const std::size_t total = 2 * (std::size_t) span;
        std::memmove (work.data(), work.data() + (total - keep), keep * sizeof (float));
        std::fill (work.data() + keep, work.data() + total, 0.0f);
    }

    // Where the caller writes the next run's 2 x length values.
    float* input() noexcept { return work.data() + 2 * (std::size_t) span; }

    // The maxima of the run written to input() (length <= maxLength), as
    // pairs; valid until the next run.
    const float* run (int length) noexcept;

private:
    int span = 0;
    int maxLength = 1;
    std::vector<float> work, history, maxima;
};
} // namespace orvo
