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
        work.assign (2 * (std::size_t) (span + maxLength) + padding, 0.0f);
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
    const float* run (int length) noexcept
    {
        const int total = span + length;
        float* m = work.data();
        // The last `span` samples are the next run's history.
        std::memcpy (history.data(), m + 2 * (std::size_t) length, history.size() * sizeof (float));

        const int window = span + 1;
        int width = 1;
        for (; 2 * width <= window; width *= 2)
            maxOfPairs (m, m + 2 * width, m, 2 * (total - 2 * width + 1));
        maxOfPairs (m, m + 2 * (window - width), maxima.data(), 2 * length);

        std::memcpy (m, history.data(), history.size() * sizeof (float));
        return maxima.data();
    }

private:
    // out[i] = max (a[i], b[i]); out may be a, b lies ahead of it.
    static void maxOfPairs (const float* a, const float* b, float* out, int count) noexcept
    {
        typedef float Vec __attribute__ ((vector_size (16)));
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            Vec x, y;
            std::memcpy (&x, a + i, sizeof (Vec));
            std::memcpy (&y, b + i, sizeof (Vec));
            const Vec z = x < y ? y : x;
            std::memcpy (out + i, &z, sizeof (Vec));
        }
        for (; i < count; ++i)
            out[i] = std::max (a[i], b[i]);
    }

    static constexpr std::size_t padding = 8;

    int span = 0;
    int maxLength = 1;
    std::vector<float> work, history, maxima;
};
} // namespace orvo
