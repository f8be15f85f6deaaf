#include "engine/Chain.h"
#include "support/BufferChecks.h"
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

TEST (ChainSplitBass, SwitchingWhileRunningNeitherClearsNorOvershoots)
{
    orvo::Chain chain;
    chain.prepare (rate, 4096);
    orvo::LimiterControls controls;
    controls.ceilingDb = -1.0f;
    const auto settings = orvo::makeLimiterSettings (controls);

    const int length = 48000;
    auto left = orvo::test::musicLike (rate, length, 2.0f, 5);
    auto right = orvo::test::musicLike (rate, length, 2.0f, 6);

    float lowestMainReduction = 0.0f;
    for (int start = 0, block = 0; start < length; start += tick, ++block)
    {
        // Split bass flips every 50 ms.
        chain.setSettings (settings, (block / 5) % 2 == 1, 0.8f);
        float* ch[2] = { left.data() + start, right.data() + start };
        chain.process (ch, 2, tick);
        if (block > 5)
            lowestMainReduction = std::min (lowestMainReduction, chain.mainLimiter.getReductionDb());
    }

    // A cleared limiter would start again from silence: no 5 ms stretch after
    // the start-up delay may be empty.
    const int from = chain.getLatency() + 480;
    for (int start = from; start + 240 <= length; start += 240)
        ASSERT_GT (orvo::test::samplePeak (left.data() + start, 240), 0.01f) << "at " << start;

    const float limit = 0.994f * std::pow (10.0f, -1.0f / 20.0f);
    EXPECT_LE (orvo::test::samplePeak (left), limit * 1.0001f);
    EXPECT_LE (orvo::test::samplePeak (right), limit * 1.0001f);
    EXPECT_LT (lowestMainReduction, -3.0f); // it was working hard throughout
}

TEST (ChainSplitBass, SwitchingOnNeverReplaysOldSound)
{
    orvo::Chain chain;
    chain.prepare (rate, 4096);
    const auto settings = orvo::makeLimiterSettings ({});

    // 100 ms of tone with Split bass on, then silence with it off, then on again.
    auto signal = orvo::test::sine (80.0, rate, 4800, 0.5f);
    signal.resize (4800 + 14400 + 4800, 0.0f);
    auto copy = signal;
    float quietest = 0.0f;
    for (int start = 0, block = 0; start < (int) signal.size(); start += tick, ++block)
    {
        const bool split = block < 10 || block >= 40;
        chain.setSettings (settings, split, 0.5f);
        float* ch[2] = { signal.data() + start, copy.data() + start };
        chain.process (ch, 2, tick);
        if (block >= 40)
            quietest = std::max (quietest, orvo::test::samplePeak (signal.data() + start, tick));
    }
    EXPECT_LT (quietest, 1.0e-4f);
}

TEST (ChainSplitBass, StereoWithEqualChannelsMatchesMonoWhateverTheSubBlocks)
{
    // The stereo crossover runs both channels side by side and the bands are
    // handled four samples at a time, mono one sample at a time; with the
    // same audio in both channels stereo must give exactly what one channel
    // gives alone, also in sub-blocks of odd lengths, which leave remainders
    // and wrap the band ring anywhere.
    constexpr int length = 24000;
    auto run = [] (int channels, const std::vector<int>& lengths)
    {
        orvo::Chain chain;
        chain.prepare (rate, 4096);
        orvo::LimiterControls controls;
        controls.mode = 2;
        auto left = orvo::test::musicLike (rate, length, 1.8f, 9);
        auto right = left;
        for (int start = 0, block = 0; start < length; ++block)
        {
            const int n = std::min (lengths[(size_t) block % lengths.size()], length - start);
            chain.setSettings (orvo::makeLimiterSettings (controls), (start / 3360) % 3 != 0, 0.7f);
            float* ch[2] = { left.data() + start, right.data() + start };
            chain.process (ch, channels, n);
            start += n;
        }
        return left;
    };
    const std::vector<int> steady = { tick }, odd = { 1, 7, 64, 173, 4096, 3 };
    EXPECT_EQ (run (1, steady), run (2, steady));
    EXPECT_EQ (run (1, odd), run (2, odd));
}

TEST (ChainSafetyClipper, WakesAsIfItHadRunWhenModeAndCeilingChangeTogether)
{
    // Clean rests the safety clipper; Punch and Loud wake it. A ceiling change
    // in the same block moves its clip level, and the replay of what it
    // missed must still use the level that was in force then.
    constexpr int length = 14400, wake = 7200;
    // Steady and loud: the main limiter's output crosses both knees throughout.
    const auto left = orvo::test::sine (997.0, rate, length, 1.5f);
    const auto right = orvo::test::sine (1499.0, rate, length, 1.2f, 0.3);

    auto run = [&] (bool restsWhileOff, int mode, float newCeilingDb)
    {
        orvo::Chain chain;
        chain.prepare (rate, 4096);
        chain.safetyClipper.restsWhileOff = restsWhileOff;
        auto l = left, r = right;
        for (int start = 0; start < length; start += tick)
        {
            orvo::LimiterControls controls;
            controls.mode = start < wake ? 0 : mode;
            controls.ceilingDb = start < wake ? -1.0f : newCeilingDb;
            chain.setSettings (orvo::makeLimiterSettings (controls), false, 0.0f);
            float* ch[2] = { l.data() + start, r.data() + start };
            chain.process (ch, 2, tick);
        }
        return std::vector<std::vector<float>>{ l, r };
    };

    for (int mode : { 1, 2 })
        for (float ceilingDb : { -1.0f, -3.0f, -0.2f })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", ceiling " << ceilingDb);
            EXPECT_EQ (run (true, mode, ceilingDb), run (false, mode, ceilingDb));
        }
}

namespace
{
float dbToGain (double db)
{
    return (float) std::pow (10.0, db / 20.0);
}
} // namespace

TEST (ChainSettings, ModesAndTheFixedStagesTakeTheirCharacterFromTheTables)
{
    // Mode table: shape exponent, headroom over the ceiling and hold; the
    // ceiling limiter and the safety clipper have fixed characters of their own.
    struct Mode
    {
        int index;
        float exponent, boostDb, holdMs;
        bool clipperOn;
    };
    const Mode modes[] = {
        { 0, 0.6f, 0.0f, 0.0f, false },
        { 1, 0.5f, 1.5f, 0.0f, true },
        { 2, 0.4f, 3.0f, 8.0f, true },
        { 7, 0.6f, 0.0f, 0.0f, false }, // out of range reads as Clean
    };

    for (const auto& mode : modes)
        for (float ceilingDb : { -6.0f, -1.0f, 0.0f })
            for (bool split : { false, true })
            {
                SCOPED_TRACE (testing::Message()
                              << "mode " << mode.index << ", ceiling " << ceilingDb << ", split " << split);
                orvo::LimiterControls controls;
                controls.mode = mode.index;
                controls.ceilingDb = ceilingDb;
                controls.attackMs = 3.0f;
                controls.lookaheadMs = 1.7f;
                controls.autoRelease = false;
                controls.releaseMs = 220.0f;

                orvo::Chain chain;
                chain.prepare (rate, 4096);
                chain.setSettings (orvo::makeLimiterSettings (controls), split, 0.25f);

                const auto& main = chain.mainLimiter.getSettings();
                const auto& splitter = chain.splitLimiter.getSettings();
                for (const auto* s : { &main, &splitter })
                {
                    EXPECT_EQ (s->gainDb, 0.0f);
                    EXPECT_EQ (s->attackMs, 3.0f);
                    EXPECT_EQ (s->releaseMs, 220.0f);
                    EXPECT_EQ (s->releaseScale, 1.0f);
                    EXPECT_EQ (s->envelopeReleaseScale, 2.5f);
                    EXPECT_EQ (s->lookaheadMs, 1.7f);
                    EXPECT_EQ (s->shapeExponent, mode.exponent);
                    EXPECT_EQ (s->modeBoostDb, mode.boostDb);
                    EXPECT_EQ (s->holdMs, mode.holdMs);
                }
                // The main limiters may leave the mode's headroom over the ceiling.
                EXPECT_FLOAT_EQ (main.ceilingDb, ceilingDb + mode.boostDb);
                EXPECT_EQ (main.shape, ! split);
                EXPECT_TRUE (splitter.shape);
                if (split)
                    EXPECT_FLOAT_EQ (splitter.ceilingDb, ceilingDb + mode.boostDb);
                else
                    EXPECT_EQ (splitter.ceilingDb, 40.0f); // only delays

                const auto& ceiling = chain.ceilingLimiter.getSettings();
                EXPECT_EQ (ceiling.gainDb, 0.0f);
                EXPECT_EQ (ceiling.ceilingDb, ceilingDb);
                EXPECT_EQ (ceiling.attackMs, 15.0f);
                EXPECT_EQ (ceiling.releaseScale, 1.0f);
                EXPECT_EQ (ceiling.shapeExponent, 0.6f);
                EXPECT_EQ (ceiling.lookaheadMs, 1.0f);
                EXPECT_EQ (ceiling.modeBoostDb, 0.0f);
                EXPECT_EQ (ceiling.holdMs, 0.0f);
                EXPECT_EQ (ceiling.envelopeReleaseScale, 2.5f);
                EXPECT_FALSE (ceiling.shape);
                EXPECT_EQ (ceiling.releaseMs, 25.0f);

                // The safety clipper: soft, knee 0.8, 0.25 dB under the unraised ceiling.
                const auto& clipper = chain.safetyClipper;
                EXPECT_EQ (clipper.mixTarget, mode.clipperOn ? 1.0f : 0.0f);
                EXPECT_NEAR (clipper.clipLevel, dbToGain (ceilingDb - 0.25), 1.0e-6f);
                EXPECT_EQ (clipper.knee, 0.8f);
                EXPECT_FALSE (clipper.hard);
            }

    orvo::LimiterControls automatic;
    automatic.autoRelease = true;
    automatic.releaseMs = 220.0f;
    EXPECT_EQ (orvo::makeLimiterSettings (automatic).releaseMs, 0.0f); // 0 selects the automatic release
}

TEST (ChainSafetyClipper, RoundsOffJustUnderTheCeilingWithItsKnee)
{
    // The safety clipper alone, as the chain sets it up for Punch at -3 dB:
    // a slow sine below 0.8 of its level passes, one above is bent towards
    // the level, which is 0.25 dB under the ceiling.
    orvo::Chain chain;
    chain.prepare (rate, 4096);
    orvo::LimiterControls controls;
    controls.mode = 1;
    controls.ceilingDb = -3.0f;
    chain.setSettings (orvo::makeLimiterSettings (controls), false, 0.0f);
    auto& clipper = chain.safetyClipper;
    const float level = dbToGain (-3.25);

    auto peakAfter = [&] (float amplitude)
    {
        auto l = orvo::test::sine (100.0, rate, 9600, amplitude);
        auto r = l;
        float* ch[2] = { l.data(), r.data() };
        clipper.process (ch, 2, 4096);
        float* rest[2] = { l.data() + 4096, r.data() + 4096 };
        clipper.process (rest, 2, 9600 - 4096);
        return orvo::test::samplePeak (l.data() + 4800, 4800);
    };

    // Knee: 0.79 of the level passes, 0.9 of it is already bent.
    EXPECT_NEAR (peakAfter (0.79f * level), 0.79f * level, 1.0e-3f);
    const float bent = peakAfter (0.9f * level);
    const double u = (0.9 - 0.8) / 0.2;
    EXPECT_NEAR (bent, level * (0.8 + 0.2 * std::tanh (u)), 2.0e-3f);
    EXPECT_LT (bent, 0.9f * level - 0.003f);
    // Far over: held just under the level.
    EXPECT_NEAR (peakAfter (4.0f * level), level, 2.0e-3f);
}
