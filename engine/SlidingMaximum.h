#pragma once

#include <cstdint>
#include <vector>

namespace orvo
{
// Largest value over a sliding span of sample times: a monotonic queue in
// power-of-two rings, amortised constant time per sample.
class SlidingMaximum
{
public:
    // Room for a span of `span` samples; allocates.
    void prepare (int span)
    {
        int size = 1;
        while (size < span + 8)
            size <<= 1;
        values.assign ((std::size_t) size, 0.0f);
        times.assign ((std::size_t) size, 0);
        mask = size - 1;
        reset();
    }

    void reset() noexcept
    {
        std::fill (values.begin(), values.end(), 0.0f);
        std::fill (times.begin(), times.end(), 0);
        head = tail = 0;
    }

    // Adds `value` at `time` and returns the maximum of the entries whose time
    // is at least `oldest`.
    float push (std::int64_t time, float value, std::int64_t oldest) noexcept
    {
        while (tail > head && values[(std::size_t) ((tail - 1) & mask)] <= value)
            --tail;
        values[(std::size_t) (tail & mask)] = value;
        times[(std::size_t) (tail & mask)] = time;
        ++tail;

        while (times[(std::size_t) (head & mask)] < oldest)
            ++head;
        return values[(std::size_t) (head & mask)];
    }

private:
    std::vector<float> values;
    std::vector<std::int64_t> times;
    std::int64_t head = 0, tail = 0;
    std::int64_t mask = 0;
};
} // namespace orvo
