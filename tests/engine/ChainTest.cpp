#include "engine/Chain.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int tick = 480;

// A bass line and some highs, stereo, as one signal for both channels.
std::vector<float> bassAndHighs (int length, float bass, float highs)
{
    auto low = orvo::test::sine (60.0, rate, length, bass);
    const auto high = orvo::test::sine (2500.0, rate, length, highs);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] += high[i];
    return low;
}

struct Reductions
{
    float bass, rest, split;
};

// Runs the chain over `input` in 10 ms sub-blocks and collects the band
// reductions of every sub-block after the first quarter second.
std::vector<Reductions> runSplit (const std::vector<float>& input, float bass, float ceilingDb)
{
    orvo::Chain chain;
    chain.prepare (rate, 4096);
    orvo::LimiterControls controls;
    controls.ceilingDb = ceilingDb;
    chain.setSettings (orvo::makeLimiterSettings (controls), true, bass);

    auto left = input, right = input;
    std::vector<Reductions> out;
    for (int start = 0; start + tick <= (int) input.size(); start += tick)
    {
        float* ch[2] = { left.data() + start, right.data() + start };
        chain.process (ch, 2, tick);
        if (start >= (int) (0.25 * rate))
            out.push_back (
                { chain.bassReductionDb.load(), chain.restReductionDb.load(), chain.splitLimiter.getReductionDb() });
    }
    return out;
}
} // namespace

TEST (ChainSplitBass, AtBassZeroBothBandsFollowTheFullBandGain)
{
    const auto reductions = runSplit (bassAndHighs (24000, 1.2f, 0.3f), 0.0f, -1.0f);
    float deepest = 0.0f;
    for (const auto& r : reductions)
    {
        EXPECT_EQ (r.bass, r.rest);
        deepest = std::min (deepest, r.bass);
    }
    EXPECT_LT (deepest, -3.0f); // it was limiting
}

TEST (ChainSplitBass, FullBassLimitingTurnsTheBassDownLessThanTheRest)
{
    // Heavy bass, light highs, deep reduction: the rest reaches its floor.
    for (const auto& r : runSplit (bassAndHighs (24000, 1.6f, 0.15f), 1.0f, -1.0f))
    {
        EXPECT_LT (r.rest, r.bass);
        EXPECT_LT (r.bass, 0.0f);
        EXPECT_GE (r.rest, r.split + 20.0f * std::log10 (0.3f) - 0.5f); // never below 0.3 g
    }
}

TEST (ChainSplitBass, GentleReductionGivesTheBassThePowerOfTheFullBandGain)
{
    // About 1.5 dB over: no band reaches a limit, so the bass gets g^0.3.
    for (const auto& r : runSplit (bassAndHighs (24000, 0.6f, 0.4f), 1.0f, -1.0f))
    {
        EXPECT_NEAR (r.bass, 0.3f * r.split, 0.15f * std::abs (r.split) + 0.05f);
        EXPECT_LT (r.rest, r.bass);
    }
}

TEST (ChainSplitBass, LatencyIsTheSameWithSplitOnAndOff)
{
    orvo::Chain chain;
    chain.prepare (rate, 4096);
    const int off = chain.getLatency();
    chain.setSettings (orvo::makeLimiterSettings ({}), true, 0.5f);
    EXPECT_EQ (chain.getLatency(), off);

    // With split on, the section's delay is still the split limiter's: an
    // impulse far under the ceiling comes out (all-pass smeared) around it.
    auto in = orvo::test::impulse (8192, 100, 0.05f);
    auto copy = in;
    float* ch[2] = { in.data(), copy.data() };
    for (int start = 0; start < 8192; start += tick)
    {
        float* sub[2] = { ch[0] + start, ch[1] + start };
        chain.process (sub, 2, std::min (tick, 8192 - start));
    }
    float before = 0.0f, energy = 0.0f;
    for (int i = 0; i < 8192; ++i)
    {
        energy += in[(size_t) i] * in[(size_t) i];
        if (i < 100 + off)
            before += in[(size_t) i] * in[(size_t) i];
    }
    EXPECT_GT (energy, 0.0f);
    EXPECT_LT (before, 1.0e-3f * energy);
}
