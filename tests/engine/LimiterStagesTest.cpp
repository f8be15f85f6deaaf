/*
 * Tests the limiter's stages one at a time: the peak envelope, the brick-wall gain and the
 * true-peak detector. Each fixture owns the vectors the stage struct points into, sets the
 * struct's fields and then calls clear(). Each result is compared with a reference worked out
 * directly in the test: a running maximum or minimum by std::max_element or std::min_element, the
 * one-pole formulas in double, or pow.
 */
#include "engine/LimiterStages.h"
#include "engine/TruePeakDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
// The envelope over its own window buffers.
struct EnvelopeFixture
{
    std::vector<float> window, suffix;
    orvo::PeakEnvelope envelope;

    // The vectors are declared before the envelope, so they exist before the constructor body
    // stores their data pointers. clear() comes last, after span and the pointers are set.
    EnvelopeFixture (int span, double sampleRate)
        : window ((size_t) span)
        , suffix ((size_t) span)
    {
        envelope.window = window.data();
        envelope.suffix = suffix.data();
        envelope.span = span;
        envelope.sampleRate = sampleRate;
        envelope.clear();
    }
};

TEST (PeakEnvelope, WindowMaximumIsTheLargestOfTheLastSpanPeaks)
{
    for (const int span : { 1, 2, 7, 64, 1921 })
    {
        EnvelopeFixture f (span, 48000.0);
        std::mt19937 rng (5u + (unsigned) span);
        std::uniform_real_distribution<float> level (0.0f, 2.0f);
        std::vector<float> pushed;
        for (int i = 0; i < 5 * span + 11; ++i)
        {
            // Runs of equal values and long decays, as detected peaks have.
            const float w = i % 17 < 5 ? 0.25f : level (rng);
            pushed.push_back (w);
            // The reference is the maximum of the last span pushes, or of every push while fewer
            // than span have been made.
            const auto from = pushed.size() > (size_t) span ? pushed.end() - span : pushed.begin();
            const float expected = *std::max_element (from, pushed.end());
            ASSERT_EQ (f.envelope.pushPeak (w), expected) << "span " << span << ", push " << i;
        }
    }
}

TEST (PeakEnvelope, RisesAtTheAttackRateAndFallsAtTheReleaseRate)
{
    const double sampleRate = 48000.0;
    EnvelopeFixture f (8, sampleRate);
    // A 1 ms attack at 48 kHz gives a coefficient of exp(-1 / 48).
    const double attack = std::exp (-1.0 / (0.001 * sampleRate));
    f.envelope.attackCoefficient = attack;
    f.envelope.releaseScale = 1.0f;

    // A step to 1: 1 - attack^n after n samples.
    for (int n = 1; n <= 200; ++n)
    {
        f.envelope.follow (1.0f, 0.1f);
        // The 1e-12 tolerance means the envelope must rise in double precision.
        ASSERT_NEAR (f.envelope.envelope, 1.0 - std::pow (attack, n), 1e-12) << n;
    }

    // Silence: once the window has forgotten the step, a one-pole fall
    // towards 0 at the release time given (0.1 s, within 0.03 .. 4 s).
    for (int n = 0; n < 7; ++n)
        f.envelope.follow (0.0f, 0.1f);
    const double start = f.envelope.envelope;
    // (double) 0.1f differs from 0.1, so the reference uses the same float-derived time as the
    // stage.
    const double release = std::exp (-1.0 / ((double) 0.1f * sampleRate)); // the time as the stage holds it
    for (int n = 1; n <= 500; ++n)
    {
        f.envelope.follow (0.0f, 0.1f);
        ASSERT_NEAR (f.envelope.envelope, start * std::pow (release, n), 1e-9) << n;
    }
}

TEST (PeakEnvelope, ShapingGainIsTheCeilingOverTheEnvelopeToThePower)
{
    EnvelopeFixture f (8, 48000.0);
    f.envelope.ceiling = 0.5f;
    f.envelope.shapeExponent = 0.6f;
    for (const double level : { 0.1, 0.5, 0.75, 2.0, 8.0 })
    {
        f.envelope.envelope = level;
        // Above the ceiling the gain is (ceiling / envelope)^exponent; for example, an envelope of
        // 2 gives (0.25)^0.6, about 0.435. At or below the ceiling the gain is 1.
        const float expected = level > 0.5 ? (float) std::pow (0.5 / level, 0.6) : 1.0f;
        EXPECT_NEAR (f.envelope.shapingGain(), expected, 2e-7f) << level;
    }
    // With shaping off the gain is 1 even far above the ceiling.
    f.envelope.shape = false;
    f.envelope.envelope = 8.0;
    EXPECT_EQ (f.envelope.shapingGain(), 1.0f);
}

// The brick-wall gain over its own hold queue.
struct BrickWallFixture
{
    std::vector<float> values;
    std::vector<std::int64_t> times;
    orvo::BrickWallGain wall;

    BrickWallFixture (int ringSize, int holdSpan, float fixedReleaseSeconds)
        : values ((size_t) ringSize)
        , times ((size_t) ringSize)
    {
        wall.holdValues = values.data();
        wall.holdTimes = times.data();
        // The mask ringSize - 1 is only valid for a power-of-two ring, such as the 256 used here.
        wall.mask = ringSize - 1;
        wall.holdSpan = holdSpan;
        wall.fixedRelease = true;
        wall.fixedReleaseSeconds = fixedReleaseSeconds;
        wall.sampleRate = 48000.0;
        wall.clear();
    }
};

TEST (BrickWallGain, NeverAboveAnyGainRequiredWithinTheHoldSpanAndDropsToTheLowestAtOnce)
{
    const int holdSpan = 40;
    BrickWallFixture f (256, holdSpan, 0.05f);
    std::mt19937 rng (11u);
    std::uniform_real_distribution<float> reduction (0.2f, 1.0f);
    std::vector<float> required;
    for (int t = 0; t < 20000; ++t)
    {
        // Stretches of 150 samples needing no reduction alternate with 150 samples of random
        // reductions from 0.2 to 1.
        const float r = t % 300 < 150 ? 1.0f : reduction (rng);
        required.push_back (r);
        const float gain = f.wall.step (r, t, f.wall.releaseSeconds());
        // The lowest value is taken over the last holdSpan + 1 required gains, the current one
        // included.
        const auto from = required.size() > (size_t) holdSpan + 1 ? required.end() - (holdSpan + 1) : required.begin();
        const float lowest = *std::min_element (from, required.end());
        ASSERT_LE (gain, lowest) << t;
        // A new lowest value below 1 must be taken on that same sample, with no smoothing into it.
        if (r == lowest && r < 1.0f && gain > r)
            FAIL() << "a new lowest gain was not taken at once at " << t;
    }
}

TEST (BrickWallGain, ReleasesAlongTheOnePoleCurveAndComesToRestAtExactlyOne)
{
    const double sampleRate = 48000.0;
    BrickWallFixture f (256, 10, 0.02f);
    // A gain of 0.5 at t = 0 must be held through t = 10, the whole hold span, even though only 1
    // is asked for afterwards.
    f.wall.step (0.5f, 0, 0.02f);
    for (int t = 1; t <= 10; ++t)
        ASSERT_EQ (f.wall.step (1.0f, t, 0.02f), 0.5f) << "held at " << t;

    const double coefficient = std::exp (-1.0 / (0.02 * sampleRate));
    double expected = 0.5;
    int t = 11;
    for (; t < 11 + 2000; ++t)
    {
        // Each step closes the gap to 1 by the factor (1 - coefficient), where coefficient is
        // exp(-1 / 960) for 20 ms at 48 kHz.
        expected += (1.0 - expected) * (1.0 - coefficient);
        ASSERT_NEAR (f.wall.step (1.0f, t, 0.02f), (float) expected, 1e-6f) << t;
    }
    // The loop is capped at 200000 samples. Reaching rest must leave the gain at exactly 1.0, not
    // just close to it.
    for (; t < 200000 && ! f.wall.atRest(); ++t)
        f.wall.step (1.0f, t, 0.02f);
    EXPECT_TRUE (f.wall.atRest());
    EXPECT_EQ (f.wall.gain, 1.0);
}

TEST (BrickWallGain, AutomaticReleaseLengthensWithTheDensityOfReduction)
{
    BrickWallFixture f (256, 10, 0.02f);
    f.wall.fixedRelease = false;
    f.wall.densityCoefficient = (float) std::exp (-1.0 / (0.15 * 48000.0));
    // With no history of reduction, the automatic release is at its shortest.
    const float idle = f.wall.releaseSeconds();
    EXPECT_FLOAT_EQ (idle, orvo::BrickWallGain::fastestAutoReleaseSeconds);
    // One second of 6 dB reduction, about 6.7 density time constants, is expected to bring the
    // density to 1 and the release to its longest.
    for (int i = 0; i < 48000; ++i)
        f.wall.followDensity (0.5f); // 6 dB of reduction all the time
    EXPECT_FLOAT_EQ (f.wall.density, 1.0f);
    EXPECT_FLOAT_EQ (f.wall.releaseSeconds(),
                     orvo::BrickWallGain::fastestAutoReleaseSeconds + orvo::BrickWallGain::autoReleaseSpanSeconds);
}

TEST (TruePeakDetector, FindsThePeakOfASineBetweenSamples)
{
    // A sine at a quarter of the rate, sampled 45 degrees off its peaks:
    // every sample reads 0.7071 while the wave reaches 1.
    orvo::TruePeakDetector detector;
    const double pi = 3.14159265358979323846;
    std::vector<float> x (4096);
    // Samples at a quarter of the rate with a 45-degree phase all read about +-0.7071, while the
    // continuous wave between them peaks at 1.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (pi / 2.0 * (double) i + pi / 4.0);

    // The buffer has room for maxDetectedRun + 16 peaks, aligned to 64 bytes.
    alignas (64) float peaks[orvo::TruePeakDetector::maxDetectedRun + 16];
    float largest = 0.0f;
    for (size_t at = 0; at + 64 <= x.size(); at += 64)
    {
        const int first = detector.push (x.data() + at, 64);
        detector.detect (false, false, first, 64, peaks);
        // The first two blocks, 128 samples, are left out while the detector's history fills.
        if (at >= 128)
            largest = std::max (largest, *std::max_element (peaks, peaks + 64));
    }
    EXPECT_NEAR (largest, 1.0f, 0.01f);
    // The peak estimate may not exceed the largest sample magnitude, rounded up to 0.7072, times
    // the detector's gain bound.
    EXPECT_LE (largest, (float) detector.gainBound() * 0.7072f);
}
} // namespace
