/*
 * Checks orvo::SlidingMaximum against a brute-force scan of a recorded history; it keeps the
 * maximum of each of two interleaved series over its last span + 1 samples. Samples are written
 * through input(), then run(n) returns n interleaved maxima. skip(n) is checked as n zero samples,
 * and reset() must drop what earlier runs left.
 */
#include "engine/SlidingMaximum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

TEST (SlidingMaximum, MatchesTheMaximumOverEachWindowAcrossRunsAndSkips)
{
    // Two series as pairs, fed in runs of random lengths with stretches
    // skipped in between; every output is compared with a plain scan of the
    // window over the whole history, where skipped samples are 0.
    for (int span : { 0, 1, 16, 96, 192 })
    {
        SCOPED_TRACE (testing::Message() << "span " << span);
        constexpr int maxLength = 300;
        orvo::SlidingMaximum maxima;
        maxima.prepare (span, maxLength);

        std::mt19937 rng ((unsigned) span + 1);
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        std::uniform_int_distribution<int> runLength (1, maxLength);
        // Skips up to 2 * span + 3 can outlast the whole window, so some runs begin with none of
        // the earlier samples in it.
        std::uniform_int_distribution<int> skipLength (0, 2 * span + 3);
        std::vector<float> history[2];

        for (int round = 0; round < 40; ++round)
        {
            if (round % 3 == 2)
            {
                const int skip = skipLength (rng);
                maxima.skip (skip);
                for (auto& h : history)
                    h.insert (h.end(), (size_t) skip, 0.0f);
            }

            // The first round feeds a single sample, so the empty start is checked on its own.
            const int n = round == 0 ? 1 : runLength (rng);
            float* in = maxima.input();
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < 2; ++k)
                {
                    // Runs of equal values and zeros as well as noise.
                    const float v = j % 11 < 3 ? 0.5f : value (rng);
                    in[2 * j + k] = v;
                    history[k].push_back (v);
                }
            const float* out = maxima.run (n);

            for (int j = 0; j < n; ++j)
                for (int k = 0; k < 2; ++k)
                {
                    const auto& h = history[(size_t) k];
                    // Index of sample j of this run in the full history; with span 16, j = 0 and
                    // 100 earlier samples, the window is h[84..100].
                    const int now = (int) h.size() - n + j;
                    const int from = std::max (0, now - span);
                    const float expected = *std::max_element (h.begin() + from, h.begin() + now + 1);
                    ASSERT_EQ (out[2 * j + k], expected) << "round " << round << ", sample " << j << ", series " << k;
                }
        }
    }
}

TEST (SlidingMaximum, ResetForgetsEverything)
{
    orvo::SlidingMaximum maxima;
    maxima.prepare (8, 16);
    maxima.input()[0] = 3.0f;
    maxima.input()[1] = 4.0f;
    maxima.run (1);
    maxima.reset();
    // With span 8 the 3 and 4 would still be in the window, so reading 0.25 shows that reset
    // dropped them.
    std::fill (maxima.input(), maxima.input() + 4, 0.25f);
    const float* out = maxima.run (2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (out[i], 0.25f);
}
