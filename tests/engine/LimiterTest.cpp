#include "engine/Limiter.h"

#include "support/AllocationCounter.h"
#include "support/BufferChecks.h"
#include "support/Signals.h"
#include "support/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr float margin = 0.994f;

float dbToLinear (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// Runs the limiter over whole signals in blocks of blockSize, in place.
// With gains non-null the limiter runs as a gain computer.
void run (orvo::Limiter& limiter,
          std::vector<float>& left,
          std::vector<float>* right,
          int blockSize,
          std::vector<float>* gains = nullptr)
{
    const int length = (int) left.size();
    if (gains != nullptr)
        gains->assign ((size_t) length, 0.0f);

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        float* channels[2] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
        limiter.process (channels, right != nullptr ? 2 : 1, n, gains != nullptr ? gains->data() + start : nullptr);
    }
}

orvo::Limiter makeLimiter (const orvo::Settings& settings, double sampleRate = fs, double maxLookaheadMs = 5.0)
{
    orvo::Limiter limiter;
    limiter.setMaxLookaheadMs (maxLookaheadMs);
    limiter.setSettings (settings);
    limiter.prepare (sampleRate);
    return limiter;
}

orvo::Settings withCeiling (float ceilingDb)
{
    orvo::Settings s;
    s.ceilingDb = ceilingDb;
    return s;
}

// The detector's eight-phase estimate, worked out here from its definition
// (Lanczos kernel, a = 32, 64 taps, unity gain at DC), in double.
class EightPhaseEstimate
{
public:
    EightPhaseEstimate()
    {
        for (int k = 1; k < 8; ++k)
        {
            double sum = 0.0;
            for (int j = 0; j < 64; ++j)
            {
                const double tau = (j - 31) - k / 8.0;
                taps[(size_t) k - 1][(size_t) j] = sinc (tau) * sinc (tau / 32.0);
                sum += taps[(size_t) k - 1][(size_t) j];
            }
            for (auto& h : taps[(size_t) k - 1])
                h /= sum;
        }
    }

    // Phase k of 8 (1 to 7), tap j on x(n - 63 + j).
    const std::array<double, 64>& phase (int k) const { return taps[(size_t) k - 1]; }

    // Highest estimated level between the samples of x.
    double peak (const std::vector<float>& x) const
    {
        double highest = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
            highest = std::max (highest, (double) std::abs (x[i]));

        for (size_t n = 63; n < x.size(); ++n)
        {
            for (const auto& phase : taps)
            {
                double y = 0.0;
                for (size_t j = 0; j < 64; ++j)
                    y += phase[j] * x[n - 63 + j];
                highest = std::max (highest, std::abs (y));
            }
        }
        return highest;
    }

private:
    static double sinc (double z) { return std::abs (z) < 1.0e-9 ? 1.0 : std::sin (pi * z) / (pi * z); }

    std::array<std::array<double, 64>, 7> taps{};
};

double toDb (double v)
{
    return 20.0 * std::log10 (v);
}

// Effective time constant of a recovery 1 - g(t) ~ exp(-t / T) between two
// sample positions of a gain curve.
double timeConstantMs (const std::vector<float>& gains, int a, int b)
{
    const double deficitA = 1.0 - gains[(size_t) a];
    const double deficitB = 1.0 - gains[(size_t) b];
    return 1000.0 * (b - a) / fs / std::log (deficitA / deficitB);
}
} // namespace

//==============================================================================
struct SizeCase
{
    double sampleRate, maxLookaheadMs;
    int maxLookahead, lookahead, padDelay, delay, peakWindow, ringSize;
};

TEST (LimiterSizes, FollowTheSampleRateAndTheMaximumLookahead)
{
    // Default look-ahead 2.5 ms; the ceiling limiter's 1 ms maximum caps it.
    // 5 ms at 44.1 kHz is 220.5 samples, which rounds away from zero.
    const SizeCase cases[] = {
        { 48000.0, 5.0, 240, 120, 120, 272, 1920, 2048 }, { 48000.0, 1.0, 48, 48, 0, 80, 1920, 2048 },
        { 44100.0, 5.0, 221, 110, 111, 253, 1764, 2048 }, { 44100.0, 1.0, 44, 44, 0, 76, 1764, 2048 },
        { 96000.0, 5.0, 480, 240, 240, 512, 3840, 4096 }, { 96000.0, 1.0, 96, 96, 0, 128, 3840, 4096 },
        { 8000.0, 0.1, 8, 8, 0, 40, 320, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz, max " + std::to_string (c.maxLookaheadMs) + " ms");
        const auto limiter = makeLimiter ({}, c.sampleRate, c.maxLookaheadMs);
        EXPECT_EQ (limiter.getMaxLookahead(), c.maxLookahead);
        EXPECT_EQ (limiter.getLookahead(), c.lookahead);
        EXPECT_EQ (limiter.getPadDelay(), c.padDelay);
        EXPECT_EQ (limiter.getDelay(), c.delay);
        EXPECT_EQ (limiter.getPeakWindow(), c.peakWindow);
        EXPECT_EQ (limiter.getRingSize(), c.ringSize);
    }
}

TEST (LimiterSizes, LookaheadIsClampedAndSettingsBeforePrepareAreKept)
{
    orvo::Settings s;
    s.lookaheadMs = 0.0f;
    orvo::Limiter limiter;
    limiter.setSettings (s);
    EXPECT_EQ (limiter.getRingSize(), 0);
    limiter.prepare (fs);
    EXPECT_EQ (limiter.getLookahead(), 8);

    s.lookaheadMs = 50.0f;
    limiter.setSettings (s);
    EXPECT_EQ (limiter.getLookahead(), 240);
    EXPECT_EQ (limiter.getPadDelay(), 0);
    EXPECT_EQ (limiter.getDelay(), 272);

    s.lookaheadMs = 1.0f;
    limiter.setSettings (s);
    EXPECT_EQ (limiter.getLookahead(), 48);
    EXPECT_EQ (limiter.getPadDelay(), 192);
    EXPECT_EQ (limiter.getDelay(), 272);
}

//==============================================================================
struct HardSignal
{
    std::string name;
    float ceilingDb;
    std::function<std::vector<float> (int channel)> make;
};

// Worst inter-sample overshoot seen by the independent meter, over all cases.
static double worstTruePeakOvershootDb = -100.0;
static double worstDetectorRatio = 0.0;

class LimiterBrickWall : public ::testing::TestWithParam<HardSignal>
{
public:
    static void TearDownTestSuite()
    {
        std::printf ("[ true peak ] worst overshoot over all hard signals: %+.4f dB re ceiling; "
                     "detector estimate of the output at most %.6f x the held level\n",
                     worstTruePeakOvershootDb,
                     worstDetectorRatio);
    }
};

// The detector holds its estimate of the input times the gain at 0.994 x the
// ceiling; its estimate of the gained output may differ by the gain's own
// change across the 64 taps, which is tiny.
constexpr double detectorTolerance = 1.0e-3;

TEST_P (LimiterBrickWall, HoldsTheCeilingOnSamplesAndBetweenThem)
{
    const auto& param = GetParam();
    const float ceiling = dbToLinear (param.ceilingDb);
    const float held = margin * ceiling;
    const EightPhaseEstimate detector;

    // Both builds of the vector kernels, where this processor has the wide one.
    for (bool wide : { false, true })
    {
        if (wide && ! orvo::Limiter::wideKernelsAvailable())
            continue;
        SCOPED_TRACE (wide ? "wide kernels" : "baseline kernels");

        auto limiter = makeLimiter (withCeiling (param.ceilingDb));
        limiter.setWideKernels (wide);
        auto left = param.make (0);
        auto right = param.make (1);

        // The limiter must have work to do for the case to mean anything.
        EXPECT_GT (std::max (detector.peak (left), detector.peak (right)), held);

        run (limiter, left, &right, 512);

        for (const auto* out : { &left, &right })
        {
            EXPECT_LE (orvo::test::samplePeak (*out), held * (1.0f + 1.0e-6f));
            const double estimate = detector.peak (*out);
            worstDetectorRatio = std::max (worstDetectorRatio, estimate / held);
            EXPECT_LE (estimate, held * (1.0 + detectorTolerance));
            EXPECT_EQ (orvo::test::countSpecials (out->data(), (int) out->size()).nan, 0u);

            const double overshootDb = toDb (orvo::test::truePeak32x (out->data(), (int) out->size()) / ceiling);
            worstTruePeakOvershootDb = std::max (worstTruePeakOvershootDb, overshootDb);
            std::printf ("[ true peak ] %-28s %s %+.4f dB re ceiling\n",
                         param.name.c_str(),
                         wide ? "wide    " : "baseline",
                         overshootDb);
            EXPECT_LT (overshootDb, 0.5);
        }
    }
}

const HardSignal hardSignals[] = {
    { "LoneSample", 0.0f, [] (int ch) { return orvo::test::impulse (24000, 12000 + ch * 7, 2.0f); } },
    { "QuarterRateSine", 0.0f, [] (int) { return orvo::test::sine (fs / 4.0, fs, 24000, 1.0f, pi / 4.0); } },
    { "QuarterRateSineLowCeiling", -6.0f, [] (int) { return orvo::test::sine (fs / 4.0, fs, 24000, 1.0f, pi / 4.0); } },
    { "SquareFullScale",
      0.0f,
      [] (int ch)
      {
          auto s = orvo::test::sine (997.0 + 300.0 * ch, fs, 24000, 1.0f);
          for (auto& v : s)
              v = v >= 0.0f ? 1.0f : -1.0f;
          return s;
      } },
    { "SquareNearNyquist",
      -6.0f,
      [] (int)
      {
          auto s = orvo::test::sine (fs / 2.0 / 3.1, fs, 24000, 1.0f, 0.3);
          for (auto& v : s)
              v = v >= 0.0f ? 1.0f : -1.0f;
          return s;
      } },
    { "NoiseBurstsOverCeiling",
      -6.0f,
      [] (int ch)
      {
          // 20 dB over the ceiling, 30 ms on, 70 ms off.
          auto s = orvo::test::noise (36000, dbToLinear (14.0f), 7u + (std::uint32_t) ch);
          for (size_t i = 0; i < s.size(); ++i)
              if ((i / 1440) % 10 >= 3)
                  s[i] = 0.0f;
          return s;
      } },
    { "NoiseBurstsFullScaleCeiling",
      0.0f,
      [] (int ch)
      {
          auto s = orvo::test::noise (36000, 10.0f, 11u + (std::uint32_t) ch);
          for (size_t i = 0; i < s.size(); ++i)
              if ((i / 2400) % 4 == 3)
                  s[i] = 0.0f;
          return s;
      } },
    { "MusicHot", -1.0f, [] (int ch) { return orvo::test::musicLike (fs, 36000, 4.0f, 3u + (std::uint32_t) ch); } },
};

INSTANTIATE_TEST_SUITE_P (HardSignals,
                          LimiterBrickWall,
                          ::testing::ValuesIn (hardSignals),
                          [] (const auto& testInfo) { return testInfo.param.name; });

TEST (LimiterLevels, LoneSampleLeavesAtTheHeldLevelWithARampBefore)
{
    auto limiter = makeLimiter ({});
    const int at = 5000;
    auto x = orvo::test::impulse (12000, at, 2.0f);
    std::vector<float> gains;
    run (limiter, x, nullptr, 256, &gains);

    const int out = at + limiter.getDelay();
    EXPECT_NEAR (x[(size_t) out] * gains[(size_t) out], margin, 1.0e-5f);

    // Before the peak the gain falls over the look-ahead, Hann-shaped:
    // unity well before it, half-way down near its middle.
    const int lookahead = limiter.getLookahead();
    EXPECT_FLOAT_EQ (gains[(size_t) (out - lookahead - 3)], 1.0f);
    EXPECT_LT (gains[(size_t) (out - lookahead + 2)], 1.0f);
    const float depth = 1.0f - gains[(size_t) out];
    const float middle = 1.0f - gains[(size_t) (out - lookahead / 2)];
    EXPECT_NEAR (middle / depth, 0.5f, 0.05f);
}

TEST (LimiterLevels, QuarterRateSineIsTurnedDownToItsTruePeak)
{
    // Every sample sits at +-0.707 of an amplitude of 1: no sample is over
    // the ceiling, but the waveform between them is.
    auto limiter = makeLimiter ({});
    auto x = orvo::test::sine (fs / 4.0, fs, 24000, 1.0f, pi / 4.0);
    run (limiter, x, nullptr, 512);

    const std::vector<float> tail (x.end() - 4800, x.end());
    EXPECT_NEAR (orvo::test::samplePeak (tail), margin * std::sqrt (0.5f), 2.0e-3f);
    EXPECT_NEAR (EightPhaseEstimate().peak (tail), margin, 2.0e-3);
}

//==============================================================================
struct DelayCase
{
    double sampleRate, maxLookaheadMs;
    int blockSize;
};

// Bit for bit, at every look-ahead: a limiter with nothing to do is a delay,
// and the one after it relies on that to take its peaks.
TEST (LimiterDelay, QuietSignalsComeOutUnchangedAfterExactlyTheDelay)
{
    const DelayCase cases[] = {
        { 48000.0, 5.0, 512 }, { 48000.0, 5.0, 1 },  { 48000.0, 1.0, 64 },
        { 44100.0, 5.0, 997 }, { 96000.0, 5.0, 37 }, { 96000.0, 1.0, 4096 },
    };

    for (const auto& c : cases)
        for (float lookaheadMs : { 0.1f, 0.5f, 1.0f, 2.5f, 3.3f, 4.0f, 5.0f })
        {
            SCOPED_TRACE (std::to_string (c.sampleRate) + " Hz, max " + std::to_string (c.maxLookaheadMs)
                          + " ms, block " + std::to_string (c.blockSize) + ", look-ahead "
                          + std::to_string (lookaheadMs) + " ms");
            orvo::Settings s;
            s.lookaheadMs = lookaheadMs;
            auto limiter = makeLimiter (s, c.sampleRate, c.maxLookaheadMs);
            const int delay = limiter.getDelay();
            EXPECT_EQ (delay, limiter.getMaxLookahead() + 32);

            // Silence, then a constant below the ceiling, then a lone sample on it.
            const int length = 6000, onset = 1000, spike = 4000;
            std::vector<float> x ((size_t) length, 0.0f);
            for (int i = onset; i < length; ++i)
                x[(size_t) i] = 0.25f;
            x[(size_t) spike] = 0.75f;
            const auto input = x;

            run (limiter, x, nullptr, c.blockSize);

            for (int i = 0; i < length; ++i)
            {
                const float expected = i >= delay ? input[(size_t) (i - delay)] : 0.0f;
                ASSERT_EQ (x[(size_t) i], expected) << "at sample " << i;
            }
            EXPECT_EQ (limiter.getReductionDb(), 0.0f);
        }
}

TEST (LimiterDelay, ChangingTheLookaheadChangesTheRampNotTheDelay)
{
    // A short fixed release and no shaping, so that every marker below meets
    // a fully recovered gain.
    orvo::Settings s;
    s.releaseMs = 10.0f;
    s.shape = false;
    auto limiter = makeLimiter (s);
    const int delay = limiter.getDelay();

    std::vector<float> warmUp = orvo::test::musicLike (fs, 9600, 2.0f);
    run (limiter, warmUp, nullptr, 480);

    for (float lookaheadMs : { 1.0f, 5.0f, 0.3f, 2.5f })
    {
        SCOPED_TRACE (lookaheadMs);
        s.lookaheadMs = lookaheadMs;
        limiter.setSettings (s);
        const int lookahead = limiter.getLookahead();
        EXPECT_EQ (limiter.getDelay(), delay);

        // A loud marker shows where the ramp starts, a quiet one the delay.
        const int loudAt = 6000, quietAt = 11000;
        std::vector<float> x ((size_t) 14000, 0.0f);
        x[(size_t) loudAt] = 2.0f;
        x[(size_t) quietAt] = 0.5f;
        std::vector<float> gains;
        run (limiter, x, nullptr, 480, &gains);

        EXPECT_NEAR (x[(size_t) (quietAt + delay)], 0.5f, 1.0e-6f);
        EXPECT_NEAR (x[(size_t) (quietAt + delay - 1)], 0.0f, 1.0e-6f);

        // The sample before the peak already needs about as much reduction
        // (the detector sees the peak from there), so the ramp spans
        // lookahead + 1 samples. m samples before the peak, the part of the
        // full reduction applied is the Hann window's weight on those two.
        const int peakOut = loudAt + delay;
        const float depth = 1.0f - gains[(size_t) peakOut];
        EXPECT_FLOAT_EQ (gains[(size_t) (peakOut - lookahead - 2)], 1.0f);
        EXPECT_LT (gains[(size_t) (peakOut - lookahead)], gains[(size_t) (peakOut - lookahead - 2)]);

        const int m = lookahead / 2;
        double weight = 0.0, total = 0.0;
        for (int k = 0; k <= lookahead; ++k)
        {
            const double hann = 0.5 - 0.5 * std::cos (2.0 * pi * (k + 0.5) / (lookahead + 1));
            total += hann;
            weight += k >= m - 1 ? hann : 0.0;
        }
        EXPECT_NEAR ((1.0f - gains[(size_t) (peakOut - m)]) / depth, weight / total, 0.03);
        EXPECT_NEAR (x[(size_t) peakOut] * gains[(size_t) peakOut], margin, 1.0e-5f);
    }
}

TEST (LimiterKernels, BaselineAndWideBuildsAgree)
{
    if (! orvo::Limiter::wideKernelsAvailable())
        GTEST_SKIP() << "this processor has only the baseline build";

    orvo::Settings s = withCeiling (-1.0f);
    auto baseline = makeLimiter (s);
    baseline.setWideKernels (false);
    auto wide = makeLimiter (s);
    EXPECT_TRUE (wide.usesWideKernels());
    EXPECT_FALSE (baseline.usesWideKernels());

    auto l1 = orvo::test::musicLike (fs, 24000, 3.0f, 4), r1 = orvo::test::noise (24000, 2.0f, 4);
    auto l2 = l1, r2 = r1;
    run (baseline, l1, &r1, 250);
    run (wide, l2, &r2, 250);

    // Only the rounding of the sums differs between them.
    for (size_t i = 0; i < l1.size(); ++i)
    {
        ASSERT_NEAR (l1[i], l2[i], 1.0e-5f) << "at sample " << i;
        ASSERT_NEAR (r1[i], r2[i], 1.0e-5f) << "at sample " << i;
    }
}

// The 16-wide detector does lane for lane what the 8-wide one does, so the
// two come out bit for bit the same, in blocks of every alignment.
TEST (LimiterKernels, SixteenAndEightWideDetectorsAgreeExactly)
{
    orvo::Limiter probe;
    probe.setWidestKernels (true);
    if (! probe.usesWidestKernels())
        GTEST_SKIP() << "this processor has no 16-wide build";

    orvo::Settings s = withCeiling (-1.0f);
    auto widest = makeLimiter (s);
    auto wide = makeLimiter (s);
    wide.setWidestKernels (false);
    ASSERT_FALSE (wide.usesWidestKernels());

    auto l1 = orvo::test::musicLike (fs, 24000, 3.0f, 4), r1 = orvo::test::noise (24000, 2.0f, 4);
    auto l2 = l1, r2 = r1;
    for (const int block : { 1, 7, 64, 173 })
    {
        run (widest, l1, &r1, block);
        run (wide, l2, &r2, block);
        ASSERT_EQ (l1, l2) << "blocks of " << block;
        ASSERT_EQ (r1, r2) << "blocks of " << block;
    }
}

TEST (LimiterDelay, LookaheadChangesWhileRunningAreSeamless)
{
    // Shorter and longer look-aheads in turn, at block boundaries of varying
    // length: a quiet signal must come out as the delayed input throughout,
    // with no sample skipped or repeated.
    auto limiter = makeLimiter ({});
    const int delay = limiter.getDelay();
    const auto input = orvo::test::sine (330.0, fs, 48000, 0.5f);
    auto x = input;

    const float lookaheads[] = { 1.0f, 5.0f, 0.2f, 2.5f, 4.0f, 0.5f, 3.0f };
    int start = 0, block = 0;
    while (start < (int) x.size())
    {
        orvo::Settings s;
        s.lookaheadMs = lookaheads[block % 7];
        limiter.setSettings (s);
        const int n = std::min (100 + 97 * (block % 5), (int) x.size() - start);
        float* channels[1] = { x.data() + start };
        limiter.process (channels, 1, n, nullptr);
        start += n;
        ++block;
    }

    for (int i = delay; i < (int) x.size(); ++i)
        ASSERT_NEAR (x[(size_t) i], input[(size_t) (i - delay)], 1.0e-6f) << "at sample " << i;
}

TEST (LimiterDelay, BrickWallHoldsWhileTheLookaheadChanges)
{
    auto limiter = makeLimiter ({});
    auto l = orvo::test::musicLike (fs, 48000, 4.0f, 12);
    auto r = orvo::test::noise (48000, 3.0f, 13);

    const float lookaheads[] = { 1.0f, 5.0f, 0.2f, 2.5f, 4.0f, 0.5f, 3.0f };
    for (int start = 0, block = 0; start < (int) l.size(); start += 480, ++block)
    {
        orvo::Settings s;
        s.lookaheadMs = lookaheads[block % 7];
        limiter.setSettings (s);
        float* channels[2] = { l.data() + start, r.data() + start };
        limiter.process (channels, 2, 480, nullptr);
    }

    std::printf ("[ lookahead ] sample peaks with changes every 10 ms: %.6f, %.6f\n",
                 orvo::test::samplePeak (l),
                 orvo::test::samplePeak (r));
    EXPECT_LE (orvo::test::samplePeak (l), margin * (1.0f + 1.0e-6f));
    EXPECT_LE (orvo::test::samplePeak (r), margin * (1.0f + 1.0e-6f));
}

TEST (LimiterGainComputer, ReturnsTheInputDelayedAndTheGainOfTheNormalMode)
{
    orvo::Settings s = withCeiling (-3.0f);
    s.holdMs = 8.0f;
    s.shapeExponent = 0.4f;
    auto normal = makeLimiter (s);
    auto computer = makeLimiter (s);
    const int delay = normal.getDelay();

    const auto inL = orvo::test::musicLike (fs, 24000, 3.0f, 5);
    const auto inR = orvo::test::noise (24000, 2.0f, 9);
    auto outL = inL, outR = inR, dryL = inL, dryR = inR;
    std::vector<float> gains;

    run (normal, outL, &outR, 333);
    run (computer, dryL, &dryR, 333, &gains);

    for (int i = 0; i < (int) inL.size(); ++i)
    {
        const float expectedL = i >= delay ? inL[(size_t) (i - delay)] : 0.0f;
        const float expectedR = i >= delay ? inR[(size_t) (i - delay)] : 0.0f;
        ASSERT_EQ (dryL[(size_t) i], expectedL) << "at sample " << i;
        ASSERT_EQ (dryR[(size_t) i], expectedR) << "at sample " << i;
        ASSERT_FLOAT_EQ (dryL[(size_t) i] * gains[(size_t) i], outL[(size_t) i]) << "at sample " << i;
        ASSERT_FLOAT_EQ (dryR[(size_t) i] * gains[(size_t) i], outR[(size_t) i]) << "at sample " << i;
    }

    EXPECT_EQ (computer.getReductionDb(), normal.getReductionDb());
    EXPECT_LT (*std::min_element (gains.begin(), gains.end()), 0.5f);
    EXPECT_EQ (*std::max_element (gains.begin(), gains.begin() + delay), 1.0f);
}

//==============================================================================
TEST (LimiterRelease, FixedReleaseFollowsItsTimeConstant)
{
    struct Case
    {
        float releaseMs, releaseScale;
    };

    for (const auto c : { Case{ 50.0f, 1.0f }, Case{ 100.0f, 1.0f }, Case{ 100.0f, 2.0f }, Case{ 400.0f, 0.25f } })
    {
        SCOPED_TRACE (std::to_string (c.releaseMs) + " ms x " + std::to_string (c.releaseScale));
        orvo::Settings s;
        s.releaseMs = c.releaseMs;
        s.releaseScale = c.releaseScale;
        s.shape = false;
        auto limiter = makeLimiter (s);

        const int at = 2000;
        auto x = orvo::test::impulse (48000, at, 4.0f);
        std::vector<float> gains;
        run (limiter, x, nullptr, 512, &gains);

        // Once the hold and the smoothing window have passed, the deficit
        // 1 - g decays as exp(-t / T).
        const int start = at + limiter.getDelay() + 2 * limiter.getLookahead();
        const double expectedMs = c.releaseMs * c.releaseScale;
        const int span = (int) (expectedMs * 0.001 * fs);
        EXPECT_NEAR (timeConstantMs (gains, start, start + span), expectedMs, 0.01 * expectedMs);
    }
}

TEST (LimiterRelease, AutomaticReleaseIsShortAfterLightAndLongerAfterHeavyWork)
{
    const auto recoveryMs = [] (std::vector<float> x, int lastPeak)
    {
        // Without shaping, whose slower envelope would add its own recovery.
        orvo::Settings s;
        s.shape = false;
        auto limiter = makeLimiter (s);
        std::vector<float> gains;
        run (limiter, x, nullptr, 512, &gains);
        const int start = lastPeak + limiter.getDelay() + 2 * limiter.getLookahead();
        return timeConstantMs (gains, start, start + 960);
    };

    // Light: one peak. Heavy: two seconds of noise 12 dB over the ceiling.
    const double light = recoveryMs (orvo::test::impulse (48000, 2000, 2.0f), 2000);

    auto heavy = orvo::test::noise (3 * 48000, 4.0f, 21);
    std::fill (heavy.begin() + 2 * 48000, heavy.end(), 0.0f);
    const double heavyMs = recoveryMs (heavy, 2 * 48000 - 1);

    std::printf ("[ release ] automatic: %.1f ms after one peak, %.1f ms after heavy limiting\n", light, heavyMs);
    EXPECT_GE (light, 30.0);
    EXPECT_LE (heavyMs, 200.5); // the slowest automatic release, within the measurement's rounding
    EXPECT_GT (heavyMs, 1.5 * light);
}

//==============================================================================
// A limiter that takes its peaks from the one before it must come out bit for
// bit as if it had detected them itself, through each thing that makes the
// history it sees differ from the first one's: the first one's reductions, a
// change to mono and back, its own input gain, a new look-ahead. Each case
// runs a quarter second of sharing before the change.
TEST (LimiterSharedPeaks, FollowerComesOutAsIfItDetectedItself)
{
    constexpr double rate = 96000.0; // where a limiter at rest passes its input exactly
    const int length = 48000, block = 480, change = 24000;
    const auto left = orvo::test::musicLike (rate, length, 1.5f, 7);
    const auto right = orvo::test::noise (length, 0.8f, 8);

    struct Case
    {
        const char* name;
        float sourceCeilingDb, followerGainDb, followerLookaheadMs;
        int channels;
    };
    const Case cases[] = {
        { "source limiting", -3.0f, 0.0f, 2.5f, 2 },
        { "mono", 40.0f, 0.0f, 2.5f, 1 },
        { "follower gained", 40.0f, 2.0f, 2.5f, 2 },
        { "look-ahead", 40.0f, 0.0f, 1.0f, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const orvo::Settings passing = withCeiling (40.0f), follower = withCeiling (-1.0f);
        orvo::Settings sourceChanged = withCeiling (c.sourceCeilingDb), followerChanged = follower;
        followerChanged.gainDb = c.followerGainDb;
        followerChanged.lookaheadMs = c.followerLookaheadMs;

        auto sharedSource = makeLimiter (passing, rate), sharedFollower = makeLimiter (follower, rate);
        auto ownSource = makeLimiter (passing, rate), ownFollower = makeLimiter (follower, rate);
        sharedFollower.sharePeaksWith (&sharedSource);

        std::vector<float> shared[2] = { left, right }, own[2] = { left, right };
        bool sourcePassedUnchanged = true;
        for (int start = 0; start < length; start += block)
        {
            const bool changed = start >= change;
            const int numChannels = changed ? c.channels : 2;
            for (auto* l : { &sharedSource, &ownSource })
                l->setSettings (changed ? sourceChanged : passing);
            for (auto* l : { &sharedFollower, &ownFollower })
                l->setSettings (changed ? followerChanged : follower);

            float* a[2] = { shared[0].data() + start, shared[1].data() + start };
            float* b[2] = { own[0].data() + start, own[1].data() + start };
            sharedSource.process (a, numChannels, block, nullptr);
            ownSource.process (b, numChannels, block, nullptr);
            for (int i = 0; ! changed && i < block && start + i >= ownSource.getDelay(); ++i)
                sourcePassedUnchanged =
                    sourcePassedUnchanged && b[0][i] == left[(size_t) (start + i - ownSource.getDelay())];
            sharedFollower.process (a, numChannels, block, nullptr);
            ownFollower.process (b, numChannels, block, nullptr);
        }

        // The premise: at this rate a source at rest hands on its input as it is.
        EXPECT_TRUE (sourcePassedUnchanged);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (shared[ch][(size_t) i], own[ch][(size_t) i]) << "channel " << ch << ", sample " << i;
    }
}

// A limiter that never shapes may skip the detector where the history is
// quiet; it must come out bit for bit as if it had detected everything. The
// bursts are the half-sample phase's worst case (its taps' signs, so its
// estimate is the amplitude times the sum of its taps' magnitudes) at levels
// just under and over where that estimate meets the ceiling, on either
// channel and both, between quiet music and a stretch of hard limiting.
TEST (LimiterQuietSkip, ComesOutAsIfItDetectedEverything)
{
    const EightPhaseEstimate estimate;
    const auto& half = estimate.phase (4);
    double norm = 0.0;
    for (double h : half)
        norm += std::abs (h);

    orvo::Settings settings = withCeiling (-1.0f);
    settings.shape = false;
    const double meetsCeiling = dbToLinear (-1.0f) * margin / norm;

    const int length = 96000;
    auto left = orvo::test::musicLike (fs, length, 0.05f, 11);
    auto right = orvo::test::musicLike (fs, length, 0.05f, 12);
    const double levels[] = { 0.9, 0.99, 0.999, 1.001, 1.01, 1.1 };
    int start = 1000;
    for (int sides = 1; sides <= 3; ++sides)
        for (double level : levels)
        {
            for (int j = 0; j < 64; ++j)
            {
                const auto x = (float) (meetsCeiling * level * (half[(size_t) j] < 0.0 ? -1.0 : 1.0));
                if ((sides & 1) != 0)
                    left[(size_t) (start + j)] = x;
                if ((sides & 2) != 0)
                    right[(size_t) (start + j)] = x;
            }
            start += 1517; // a different place in the chunks each time
        }
    const auto loud = orvo::test::musicLike (fs, length / 4, 2.0f, 13);
    std::copy (loud.begin(), loud.end(), left.begin() + length / 2);

    auto skipping = makeLimiter (settings), detecting = makeLimiter (settings);
    skipping.setSkipsQuietDetection (true);
    std::vector<float> skipped[2] = { left, right }, detected[2] = { left, right };
    const int block = 480;
    for (int s = 0; s < length; s += block)
    {
        float* a[2] = { skipped[0].data() + s, skipped[1].data() + s };
        float* b[2] = { detected[0].data() + s, detected[1].data() + s };
        skipping.process (a, 2, block, nullptr);
        detecting.process (b, 2, block, nullptr);
        ASSERT_EQ (skipping.getReductionDb(), detecting.getReductionDb()) << "block at " << s;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (skipped[ch][(size_t) i], detected[ch][(size_t) i]) << "channel " << ch << ", sample " << i;
}

// A lone sample's estimate is the sample itself (no phase between it and its
// silent neighbours rises above it), so it can be put just inside and just
// outside the tolerated overshoot.
TEST (LimiterOvershootTolerance, PassesPeaksWithinItAndHoldsTheRest)
{
    constexpr float tolerance = 0x1p-22f;
    orvo::Settings settings = withCeiling (-1.0f);
    settings.shape = false;
    const float level = dbToLinear (-1.0f) * margin;

    struct Case
    {
        float over; // fraction over the held level
        bool held;
    };
    for (const Case c :
         { Case{ 0.0f, false }, Case{ 0.5f * tolerance, false }, Case{ 4.0f * tolerance, true }, Case{ 0.01f, true } })
    {
        SCOPED_TRACE (c.over);
        auto limiter = makeLimiter (settings);
        limiter.setOvershootTolerance (tolerance);
        const int at = 3000;
        std::vector<float> x ((size_t) 8000, 0.0f);
        x[(size_t) at] = level * (1.0f + c.over);
        const float peak = x[(size_t) at];
        run (limiter, x, nullptr, 480);

        const float out = x[(size_t) (at + limiter.getDelay())];
        if (c.held)
            EXPECT_NEAR (out, level, level * 1.0e-6f);
        else
            EXPECT_EQ (out, peak);
    }
}

TEST (LimiterShaping, LongAttackLeavesOnlyTheBrickWall)
{
    const auto shapeGainAfterHotNoise = [] (float attackMs, bool shape)
    {
        orvo::Settings s;
        s.attackMs = attackMs;
        s.shape = shape;
        auto limiter = makeLimiter (s);
        auto l = orvo::test::noise (48000, 4.0f, 3);
        auto r = orvo::test::noise (48000, 4.0f, 4);
        run (limiter, l, &r, 512);
        EXPECT_LE (orvo::test::samplePeak (l), margin);
        return limiter.getShapeGain();
    };

    EXPECT_GT (shapeGainAfterHotNoise (20000.0f, true), 0.99f);
    EXPECT_LT (shapeGainAfterHotNoise (15.0f, true), 0.7f);
    EXPECT_EQ (shapeGainAfterHotNoise (15.0f, false), 1.0f);
}

// The shaping envelope releases only towards the loudest peak detected in the
// last 40 ms (1920 samples at 48 kHz): after a loud burst over a quieter
// level it stands still until the burst has left that window, then falls.
TEST (LimiterShaping, EnvelopeHoldsWhileALouderPeakIsInTheLast40Ms)
{
    orvo::Settings s = withCeiling (-6.0f);
    s.attackMs = 0.0f; // the shortest attack: the envelope reaches the burst
    auto limiter = makeLimiter (s);
    const int window = (int) std::lround (0.04 * fs);
    constexpr int burst = 200;

    // The detector gives the burst 32 samples late and rings for up to 32
    // more, so between these two points its loud part is inside the window,
    // and after the last one all of it is out.
    const int settled = burst + 2 * 64;
    const int stillHeld = window + 30;
    const int released = burst + 64 + window + 200;

    std::vector<float> shapeGains;
    for (int n = 0; n <= released; ++n)
    {
        float x = n < burst ? 1.0f : 0.6f;
        float* channels[1] = { &x };
        limiter.process (channels, 1, 1, nullptr);
        shapeGains.push_back (limiter.getShapeGain());
    }

    EXPECT_LT (shapeGains[(size_t) settled], 0.95f);
    for (int n = settled; n <= stillHeld; ++n)
        ASSERT_EQ (shapeGains[(size_t) n], shapeGains[(size_t) settled]) << "at sample " << n;
    EXPECT_GT (shapeGains[(size_t) released], shapeGains[(size_t) settled]);
}

//==============================================================================
TEST (LimiterChannels, MonoNeverTouchesASecondChannelAndMatchesSilentRight)
{
    const auto input = orvo::test::musicLike (fs, 12000, 3.0f, 8);

    auto mono = makeLimiter ({});
    auto monoOut = input;
    for (int start = 0; start < (int) monoOut.size(); start += 500)
    {
        // A null second pointer: touching it would crash.
        float* channels[2] = { monoOut.data() + start, nullptr };
        mono.process (channels, 1, std::min (500, (int) monoOut.size() - start), nullptr);
    }

    auto stereo = makeLimiter ({});
    auto left = input;
    std::vector<float> right (input.size(), 0.0f);
    run (stereo, left, &right, 500);

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (monoOut[i], left[i]) << "at sample " << i;
    EXPECT_EQ (orvo::test::samplePeak (right), 0.0f);
}

TEST (LimiterChannels, StereoIsLinked)
{
    // A loud left channel turns the quiet right one down by the same gain.
    auto limiter = makeLimiter ({});
    auto left = orvo::test::sine (100.0, fs, 12000, 2.0f);
    auto right = orvo::test::sine (100.0, fs, 12000, 0.1f);
    run (limiter, left, &right, 512);

    for (size_t i = 6000; i < left.size(); ++i)
        ASSERT_NEAR (right[i], left[i] * 0.05f, 1.0e-6f) << "at sample " << i;
    EXPECT_LT (orvo::test::samplePeak (right), 0.06f);
}

//==============================================================================
TEST (LimiterReduction, ReportsTheDeepestGainOfTheBlock)
{
    auto limiter = makeLimiter ({});
    std::vector<float> silence (4096, 0.0f);
    run (limiter, silence, nullptr, 4096);
    EXPECT_EQ (limiter.getReductionDb(), 0.0f);

    // A steady sine peaking at 2 needs 0.994 / 2 on its peaks; with shaping
    // the two stages together take off at least that much.
    for (bool shape : { false, true })
    {
        orvo::Settings s;
        s.shape = shape;
        limiter.setSettings (s);
        auto hot = orvo::test::sine (200.0, fs, 24000, 2.0f);
        run (limiter, hot, nullptr, 4096);
        const float needed = 20.0f * std::log10 (margin / 2.0f);
        if (shape)
            EXPECT_LT (limiter.getReductionDb(), needed + 0.01f);
        else
            EXPECT_NEAR (limiter.getReductionDb(), needed, 0.01f);
    }

    std::vector<float> hot (16, 2.0f);
    float* channels[1] = { hot.data() };
    limiter.process (channels, 1, 0, nullptr);
    EXPECT_EQ (limiter.getReductionDb(), 0.0f);
}

TEST (LimiterReduction, GainReturnsAllTheWayToUnity)
{
    // Long releases creep up on unity in steps far below a float's
    // resolution there; the gain must still get back to it.
    for (float releaseMs : { 0.0f, 10.0f, 1000.0f })
    {
        SCOPED_TRACE (releaseMs);
        orvo::Settings s;
        s.releaseMs = releaseMs;
        s.releaseScale = releaseMs > 500.0f ? 2.0f : 1.0f;
        auto limiter = makeLimiter (s);

        auto x = orvo::test::noise (4800, 4.0f, 5);
        x.resize ((size_t) 48000 * 30, 0.0f);
        for (size_t i = x.size() - 4800; i < x.size(); ++i)
            x[i] = 0.5f;
        run (limiter, x, nullptr, 4800);

        EXPECT_EQ (limiter.getReductionDb(), 0.0f);
        for (size_t i = x.size() - 4800 + (size_t) limiter.getDelay(); i < x.size(); ++i)
            ASSERT_NEAR (x[i], 0.5f, 1.0e-6f) << "at sample " << i;
    }
}

TEST (LimiterReduction, ResetClearsTheState)
{
    auto limiter = makeLimiter ({});
    auto hot = orvo::test::noise (9600, 5.0f, 1);
    run (limiter, hot, nullptr, 512);
    limiter.reset();

    auto quiet = orvo::test::impulse (2000, 100, 0.5f);
    run (limiter, quiet, nullptr, 512);
    EXPECT_NEAR (quiet[(size_t) (100 + limiter.getDelay())], 0.5f, 1.0e-6f);
    EXPECT_EQ (limiter.getShapeGain(), 1.0f);
    EXPECT_EQ (limiter.getReductionDb(), 0.0f);
}

//==============================================================================
TEST (LimiterRealTime, NeitherProcessNorSetSettingsAllocate)
{
    auto limiter = makeLimiter ({});
    auto l = orvo::test::musicLike (fs, 48000, 3.0f, 2);
    auto r = orvo::test::musicLike (fs, 48000, 3.0f, 6);
    std::vector<float> gains (l.size());

    orvo::test::AllocationCounter counter;
    orvo::Settings s;
    int block = 0;
    for (int start = 0; start + 512 <= (int) l.size(); start += 512, ++block)
    {
        s.lookaheadMs = 0.5f + (float) (block % 10) * 0.5f;
        s.holdMs = (block % 3) * 4.0f;
        s.releaseMs = (block % 2) * 80.0f;
        s.shape = block % 4 != 0;
        limiter.setSettings (s);

        float* channels[2] = { l.data() + start, r.data() + start };
        limiter.process (channels, 2, 512, block % 2 != 0 ? gains.data() + start : nullptr);
    }
    limiter.reset();

    EXPECT_EQ (counter.count(), 0u);
}
