#include "engine/Clipper.h"

#include "support/AllocationCounter.h"
#include "support/BufferChecks.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Runs the clipper over whole signals in blocks of `blockSize`.
void runInBlocks (orvo::Clipper& clipper, std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    const int length = (int) left.size();
    for (int offset = 0; offset < length; offset += blockSize)
    {
        const int n = std::min (blockSize, length - offset);
        float* channels[] = { left.data() + offset, right.data() + offset };
        clipper.process (channels, 2, n);
    }
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// Fourier sine coefficient k (odd) of A sin(theta) hard-clipped at +-L.
double clippedSineHarmonic (int k, double amplitude, double level)
{
    const double edge = std::asin (level / amplitude);
    if (k == 1)
        return 4.0 / pi * (amplitude / 2.0 * (edge - std::sin (2.0 * edge) / 2.0) + level * std::cos (edge));

    return 4.0 / pi
           * (amplitude / 2.0 * (std::sin ((k - 1) * edge) / (k - 1) - std::sin ((k + 1) * edge) / (k + 1))
              + level * std::cos (k * edge) / k);
}

// How far the band-limited output of the 4x clipper may stray from the ideal
// clipped sine, whose peak is exactly L:
//  - harmonics above the decimator's pass-band edge (0.44 fs: half-band at
//    2 fs with transition width 0.06) are removed or folded back, each with a
//    gain of at most one, so at worst they all count in full;
//  - the pass-band ripple of a half-band design equals its stop-band ripple;
//    the four filters together scale the waveform by at most the sum of theirs;
//  - the integer-latency compensation is a first-order Thiran all-pass with a
//    delay between 0.618 and 1.618 samples, whose phase departs from a pure
//    delay at high frequencies; each harmonic below the edge can be shifted
//    by |H e^{jwd} - 1| of its amplitude. The worst delay of that range counts.
double clippedSinePeakTolerance (double f0, double sampleRate, double amplitude, double level)
{
    const double passEdge = (0.25 - 0.06 / 2.0) * 2.0 * sampleRate;
    const double ripple = std::pow (10.0, -90.0 / 20.0) + std::pow (10.0, -75.0 / 20.0) + std::pow (10.0, -80.0 / 20.0)
                          + std::pow (10.0, -65.0 / 20.0);
    constexpr int lastHarmonic = 400001;

    double beyondEdge = 0.0, total = 0.0;
    for (int k = 1; k <= lastHarmonic; k += 2)
    {
        const double b = std::abs (clippedSineHarmonic (k, amplitude, level));
        total += b;
        if (k * f0 > passEdge)
            beyondEdge += b;
    }

    double worstPhase = 0.0;
    for (double d = 0.618; d <= 1.618; d += 0.01)
    {
        const double a = (1.0 - d) / (1.0 + d);
        double phase = 0.0;
        for (int k = 1; k * f0 <= passEdge; k += 2)
        {
            const double w = 2.0 * pi * k * f0 / sampleRate;
            const std::complex<double> z = std::polar (1.0, -w);
            const auto h = (a + z) / (1.0 + a * z) * std::polar (1.0, w * d);
            phase += std::abs (clippedSineHarmonic (k, amplitude, level)) * std::abs (h - 1.0);
        }
        worstPhase = std::max (worstPhase, phase);
    }

    return beyondEdge + ripple * total + worstPhase;
}

std::vector<float> sineOf (double f0, double sampleRate, int length, double amplitude)
{
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * f0 * i / sampleRate));
    return out;
}

class ClipperTest : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override { clipper.prepare (sampleRate, blockSize); }

    orvo::Clipper clipper;
};
} // namespace

TEST_F (ClipperTest, IdleClipperPassesItsInputDelayedByTheLatency)
{
    const int length = 48000;
    const auto inputL = orvo::test::musicLike (sampleRate, length, 1.5f, 3);
    const auto inputR = orvo::test::noise (length, 1.2f, 7);
    auto left = inputL, right = inputR;

    // Clip the first 100 ms, then switch off; after 20 ms (50 time constants)
    // the fade has arrived and the output must be the delayed input exactly.
    const int switchOff = 4800, settled = switchOff + 960;
    const int latency = clipper.getLatency();
    clipper.mixTarget = 1.0f;
    clipper.hard = true;

    int offset = 0;
    while (offset < length)
    {
        // Irregular block sizes, all within the prepared size.
        const int n = std::min ({ 1 + (offset * 7) % blockSize, length - offset });
        if (offset >= switchOff)
            clipper.mixTarget = 0.0f;
        float* channels[] = { left.data() + offset, right.data() + offset };
        clipper.process (channels, 2, n);
        if (offset >= switchOff)
        {
            EXPECT_EQ (clipper.getReductionDb(), 0.0f);
        }
        offset += n;
    }

    EXPECT_EQ (clipper.getMix(), 0.0f);
    int mismatches = 0;
    for (int i = settled; i < length; ++i)
        mismatches += (sameBits (left[(size_t) i], inputL[(size_t) (i - latency)]) ? 0 : 1)
                      + (sameBits (right[(size_t) i], inputR[(size_t) (i - latency)]) ? 0 : 1);
    EXPECT_EQ (mismatches, 0);
}

TEST_F (ClipperTest, FreshClipperStartsWithSilenceForTheLatency)
{
    const int length = 2048;
    const auto input = orvo::test::noise (length, 0.9f, 11);
    auto left = input, right = input;
    runInBlocks (clipper, left, right, blockSize);

    const int latency = clipper.getLatency();
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f) << i;
    for (int i = latency; i < length; ++i)
        ASSERT_TRUE (sameBits (left[(size_t) i], input[(size_t) (i - latency)])) << i;
    EXPECT_EQ (clipper.getReductionDb(), 0.0f);
}

TEST_F (ClipperTest, WetPathIsDelayedByTheReportedLatency)
{
    // A quiet sine is not clipped: the oversampled path must line up with the
    // dry path, or the fade would comb-filter.
    const int length = 9600;
    const double f0 = 1000.0, amplitude = 0.25;
    auto left = sineOf (f0, sampleRate, length, amplitude);
    auto right = left;
    clipper.mixTarget = 1.0f;
    runInBlocks (clipper, left, right, blockSize);

    const int latency = clipper.getLatency();
    double worst = 0.0;
    for (int i = 4800; i < length; ++i)
        worst = std::max (
            worst,
            std::abs ((double) left[(size_t) i] - amplitude * std::sin (2.0 * pi * f0 * (i - latency) / sampleRate)));
    // One sample of misalignment at 1 kHz would be an error of 2 sin(pi/48) x 0.25 = 0.033.
    EXPECT_LT (worst, 0.002 * amplitude);
}

TEST_F (ClipperTest, HardClipPutsTheOutputPeaksAtTheClipLevel)
{
    const double level = 0.5, amplitude = 2.0 * level; // 6 dB over
    for (double f0 : { 100.0, 1000.0 })
    {
        SCOPED_TRACE (f0);
        clipper.prepare (sampleRate, blockSize);
        clipper.mixTarget = 1.0f;
        clipper.hard = true;
        clipper.clipLevel = (float) level;

        const int length = 512 * 60;
        auto left = sineOf (f0, sampleRate, length, amplitude);
        auto right = left;
        float deepest = 0.0f;
        for (int offset = 0; offset < length; offset += blockSize)
        {
            float* channels[] = { left.data() + offset, right.data() + offset };
            clipper.process (channels, 2, blockSize);
            if (offset >= 4800)
                deepest = std::min (deepest, clipper.getReductionDb());
        }

        const float peak = orvo::test::samplePeak (left.data() + 4800, length - 4800);
        EXPECT_NEAR (peak, level, clippedSinePeakTolerance (f0, sampleRate, amplitude, level));
        // The oversampled peak is the sine's peak to within the up-sampler's ripple.
        EXPECT_NEAR (deepest, 20.0 * std::log10 (level / amplitude), 0.01);
    }
}

TEST_F (ClipperTest, SoftClipLeavesPeaksBelowTheKneeAlone)
{
    const double level = 0.8, amplitude = 0.7 * level;
    clipper.mixTarget = 1.0f;
    clipper.hard = false;
    clipper.clipLevel = (float) level;
    clipper.knee = 0.7f;

    const int length = 512 * 40;
    auto left = sineOf (440.0, sampleRate, length, amplitude);
    auto right = sineOf (2500.0, sampleRate, length, amplitude);
    for (int offset = 0; offset < length; offset += blockSize)
    {
        float* channels[] = { left.data() + offset, right.data() + offset };
        clipper.process (channels, 2, blockSize);
        if (offset >= 4800)
        {
            EXPECT_NEAR (clipper.getReductionDb(), 0.0f, 1.0e-4f); // nothing visible on any meter
        }
    }

    // The fade has reached 1, so this is the wet path: the input, delayed.
    const int latency = clipper.getLatency();
    double worst = 0.0;
    for (int i = 4800; i < length; ++i)
        worst = std::max (worst,
                          std::abs ((double) left[(size_t) i]
                                    - amplitude * std::sin (2.0 * pi * 440.0 * (i - latency) / sampleRate)));
    EXPECT_LT (worst, 1.0e-3 * amplitude);
}

TEST_F (ClipperTest, SoftClipNeverExceedsTheLevelByMoreThanTheFilters)
{
    // 12 dB over a level of 0.5: the output may only stray from the clipped
    // sine by what the band limit adds, bounded as for a hard clip of the
    // same sine (the soft curve has fewer high harmonics).
    const double level = 0.5, amplitude = 4.0 * level, f0 = 100.0;
    clipper.mixTarget = 1.0f;
    clipper.clipLevel = (float) level;

    const int length = 512 * 40;
    auto left = sineOf (f0, sampleRate, length, amplitude);
    auto right = left;
    runInBlocks (clipper, left, right, blockSize);

    EXPECT_LE (orvo::test::samplePeak (left.data() + 4800, length - 4800),
               level + clippedSinePeakTolerance (f0, sampleRate, amplitude, level));
    // The soft curve reaches ~L only at infinite drive: k + (1 - k) tanh ((4 - k) / (1 - k)) of L.
    EXPECT_NEAR (clipper.getReductionDb(),
                 20.0 * std::log10 ((0.7 + 0.3 * std::tanh ((4.0 - 0.7) / 0.3)) * level / amplitude),
                 0.01);
}

TEST (ClipperFade, MixFollowsTheOnePoleCurveWithNoStep)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        orvo::Clipper clipper;
        clipper.prepare (rate, 64);
        float left = 0.0f, right = 0.0f;
        float* channels[] = { &left, &right };

        clipper.mixTarget = 0.0f;
        for (int i = 0; i < 100; ++i)
            clipper.process (channels, 2, 1);
        ASSERT_EQ (clipper.getMix(), 0.0f);

        clipper.mixTarget = 1.0f;
        const double tau = 0.0004 * rate;
        for (int n = 1; n <= (int) (10 * tau); ++n)
        {
            clipper.process (channels, 2, 1);
            ASSERT_NEAR (clipper.getMix(), 1.0 - std::exp (-n / tau), 2.0e-6) << n;
        }
        // About 2 ms to get within 1 % of the target, and never a jump.
        EXPECT_LT (1.0 - std::exp (-1.0 / tau), 0.06);

        // It arrives: a float one-pole left to itself stalls short of 1.
        for (int n = 0; n < (int) (20 * tau); ++n)
            clipper.process (channels, 2, 1);
        ASSERT_EQ (clipper.getMix(), 1.0f);

        clipper.mixTarget = 0.0f;
        for (int n = 1; n <= (int) (10 * tau); ++n)
        {
            const float before = clipper.getMix();
            clipper.process (channels, 2, 1);
            ASSERT_NEAR (clipper.getMix(), before * std::exp (-1.0 / tau), 2.0e-6) << n;
        }
    }
}

TEST (ClipperFade, ReductionIsScaledByTheMixAtTheBlockStart)
{
    orvo::Clipper clipper;
    clipper.prepare (48000.0, 64);
    clipper.hard = true;
    clipper.clipLevel = 0.25f;
    clipper.mixTarget = 1.0f;

    std::vector<float> left (64, 1.0f), right (64, 1.0f); // DC 12 dB over
    float* channels[] = { left.data(), right.data() };
    clipper.process (channels, 2, 64);
    EXPECT_EQ (clipper.getReductionDb(), 0.0f); // the mix was 0 when the block began

    const float mixBefore = clipper.getMix();
    std::fill (left.begin(), left.end(), 1.0f);
    std::fill (right.begin(), right.end(), 1.0f);
    clipper.process (channels, 2, 64);
    // Past the up-sampler's step response the oversampled DC sits at 1.
    EXPECT_NEAR (clipper.getReductionDb(), 20.0f * std::log10 (0.25f) * mixBefore, 0.05f);
}

namespace
{
struct Switch
{
    int at;
    float mixTarget;
};

struct ClipShape
{
    float level, knee;
    bool hard;
};

// A switch that also sets the clip type, level and knee.
struct ShapeChange
{
    int at;
    float mixTarget;
    ClipShape shape;
};

void apply (orvo::Clipper& clipper, const Switch& change)
{
    clipper.mixTarget = change.mixTarget;
}

void apply (orvo::Clipper& clipper, const ShapeChange& change)
{
    clipper.mixTarget = change.mixTarget;
    clipper.clipLevel = change.shape.level;
    clipper.knee = change.shape.knee;
    clipper.hard = change.shape.hard;
}

// Runs a clipper over one or two channels in blocks, applying `changes`
// before each block (a change takes effect at the first block that starts
// at or after it), and records the mix at each block's last sample and, if
// asked, the reduction of every block.
template <typename Change>
std::vector<float> runSwitched (orvo::Clipper& clipper,
                                std::vector<std::vector<float>>& signal,
                                int numChannels,
                                const std::vector<Change>& changes,
                                int blockSize,
                                std::vector<float>* reductions = nullptr)
{
    const int length = (int) signal[0].size();
    std::vector<float> mixAtBlockEnd ((size_t) length, std::numeric_limits<float>::quiet_NaN());
    for (int offset = 0; offset < length; offset += blockSize)
    {
        for (const auto& change : changes)
            if (change.at <= offset)
                apply (clipper, change);

        const int n = std::min (blockSize, length - offset);
        float* channels[] = { signal[0].data() + offset, signal[1].data() + offset };
        clipper.process (channels, numChannels, n);
        mixAtBlockEnd[(size_t) (offset + n - 1)] = clipper.getMix();
        if (reductions != nullptr)
            reductions->push_back (clipper.getReductionDb());
    }
    return mixAtBlockEnd;
}
} // namespace

TEST (ClipperWake, SwitchingOnAfterRestingCarriesOnAsIfItHadNeverStopped)
{
    // A clipper that is off and settled skips its filters; when it comes back
    // on it must sound exactly like one that kept them running. The reference
    // is on from the start, so where the woken clipper has faded fully in
    // the two outputs must be the same bits.
    //
    // During the fade the woken clipper gives dry + (wet - dry) mix. The
    // reference's wet is taken from its output r = dry + (wet - dry), which
    // is rounded once, and the fade formula rounds twice more: a few units
    // in the last place of |r| + |dry|. Everything the filters could add is
    // far below that: after the replay the half-band FIRs hold exactly the
    // samples the reference's hold, and the integer-latency all-pass starts
    // its last 64 replayed samples at most ~1.6 x signal away from the
    // reference's state and shrinks that by |a| <= 0.236 a sample, to
    // below 1e-40.
    constexpr double rate = 48000.0;
    constexpr int length = 24000, prepared = 512;
    const std::vector<Switch> switches{ { 0, 1.0f }, { 3000, 0.0f }, { 9000, 1.0f }, { 15000, 0.0f }, { 19000, 1.0f } };
    const std::vector<std::vector<float>> input{ orvo::test::musicLike (rate, length, 1.0f, 21),
                                                 orvo::test::musicLike (rate, length, 1.0f, 22) };

    double worstFade = 0.0;
    for (int numChannels : { 2, 1 })
        for (bool hard : { false, true })
            for (int blockSize : { 1, 173 })
            {
                SCOPED_TRACE (::testing::Message()
                              << numChannels << " channels, hard " << hard << ", blocks of " << blockSize);
                orvo::Clipper woken, reference;
                for (auto* c : { &woken, &reference })
                {
                    c->prepare (rate, prepared);
                    c->hard = hard;
                    c->clipLevel = 0.5f; // the 0 dBFS material is driven 6 dB in
                }

                auto out = input, referenceOut = input;
                const auto mix = runSwitched (woken, out, numChannels, switches, blockSize);
                runSwitched (reference, referenceOut, numChannels, std::vector<Switch>{ { 0, 1.0f } }, prepared);

                const int latency = woken.getLatency();
                const float eps = std::numeric_limits<float>::epsilon();
                int faded = 0, exact = 0, dryExact = 0, mismatches = 0;
                for (int c = 0; c < numChannels; ++c)
                {
                    float settled = std::numeric_limits<float>::quiet_NaN(); // the last mix seen fully settled
                    for (int i = latency; i < length; ++i)
                    {
                        // A block that starts after a switch no longer has a settled mix.
                        for (const auto& s : switches)
                            if (i % blockSize == 0 && s.at <= i && s.at > i - blockSize)
                                settled = std::numeric_limits<float>::quiet_NaN();

                        const float dry = input[(size_t) c][(size_t) (i - latency)];
                        const float y = out[(size_t) c][(size_t) i], r = referenceOut[(size_t) c][(size_t) i];
                        const float m = mix[(size_t) i];

                        if (settled == 1.0f)
                        {
                            mismatches += sameBits (y, r) ? 0 : 1;
                            ++exact;
                        }
                        else if (settled == 0.0f)
                        {
                            mismatches += sameBits (y, dry) ? 0 : 1;
                            ++dryExact;
                        }
                        else if (blockSize == 1 && i >= 9000) // both fade in alike at the start
                        {
                            const float expected = dry + ((r - dry) * m);
                            const double error = std::abs ((double) y - expected);
                            worstFade = std::max (worstFade, error);
                            EXPECT_LE (error, 4.0 * eps * (std::abs (r) + std::abs (dry))) << c << ", " << i;
                            ++faded;
                        }

                        if (m == 0.0f || m == 1.0f)
                            settled = m;
                        else if (! std::isnan (m))
                            settled = std::numeric_limits<float>::quiet_NaN();
                    }
                }

                EXPECT_EQ (mismatches, 0);
                // Every stretch was long enough to settle in and out.
                EXPECT_GT (exact, numChannels * 9000);
                EXPECT_GT (dryExact, numChannels * 8000);
                if (blockSize == 1)
                {
                    EXPECT_GT (faded, numChannels * 400);
                }
            }
    RecordProperty ("worstFadeError", (::testing::Message() << worstFade).GetString());
}

TEST (ClipperWake, ReplaysTheInputWithTheShapesItArrivedUnder)
{
    // A clipper that rests while off must sound, sample for sample, like one
    // whose filters never stopped, even when the type, level or knee change
    // as it wakes or shortly before: the replay has to clip each sample as
    // the running filters did when it arrived.
    constexpr double rate = 48000.0;
    constexpr int length = 9000, prepared = 512, rest = 2000, wake = 6000;
    const ClipShape before{ 0.5f, 0.7f, false };
    // Loud all through, so that every replayed sample is clipped.
    const std::vector<std::vector<float>> input{ orvo::test::sine (997.0, rate, length, 1.5f),
                                                 orvo::test::sine (1499.0, rate, length, 1.2f, 0.3) };

    for (int changed = 0; changed < 8; ++changed) // bit 0 type, bit 1 level, bit 2 knee
        for (bool alsoWhileResting : { false, true })
            for (int numChannels : { 2, 1 })
                for (int blockSize : { 1, 64, 173 })
                {
                    SCOPED_TRACE (::testing::Message()
                                  << "changed " << changed << ", also while resting " << alsoWhileResting << ", "
                                  << numChannels << " channels, blocks of " << blockSize);
                    ClipShape after = before;
                    if (changed & 1)
                        after.hard = true;
                    if (changed & 2)
                        after.level = 0.35f;
                    if (changed & 4)
                        after.knee = 0.4f;

                    std::vector<ShapeChange> changes{ { 0, 1.0f, before }, { rest, 0.0f, before } };
                    // A block or 20 samples before the block that wakes: inside the replayed stretch.
                    const int wakeBlock = (wake + blockSize - 1) / blockSize * blockSize;
                    if (alsoWhileResting)
                        changes.push_back (
                            { wakeBlock - std::max (blockSize, 20), 0.0f, { 0.6f, 0.9f, ! after.hard } });
                    changes.push_back ({ wake, 1.0f, after });

                    orvo::Clipper resting, running;
                    running.restsWhileOff = false;
                    auto out = input, reference = input;
                    for (auto* c : { &resting, &running })
                        c->prepare (rate, prepared);
                    std::vector<float> reductions, referenceReductions;
                    runSwitched (resting, out, numChannels, changes, blockSize, &reductions);
                    runSwitched (running, reference, numChannels, changes, blockSize, &referenceReductions);

                    EXPECT_EQ (reductions, referenceReductions);
                    int mismatches = 0;
                    for (int c = 0; c < numChannels; ++c)
                        for (int i = 0; i < length; ++i)
                            mismatches +=
                                sameBits (out[(size_t) c][(size_t) i], reference[(size_t) c][(size_t) i]) ? 0 : 1;
                    EXPECT_EQ (mismatches, 0);
                }
}

TEST (ClipperLatency, IsTheSameWholeNumberForEveryRateAndBlockSize)
{
    orvo::Clipper reference;
    reference.prepare (48000.0, 512);
    const int latency = reference.getLatency();
    EXPECT_GT (latency, 0);

    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int block : { 1, 32, 441, 512, 4096 })
        {
            orvo::Clipper clipper;
            clipper.prepare (rate, block);
            EXPECT_EQ (clipper.getLatency(), latency) << rate << " Hz, " << block;
        }
}

TEST (ClipperCurve, SoftCurveIsSmoothMonotonicAndBounded)
{
    for (float level : { 0.25f, 1.0f, 0.971f })
        for (float knee : { 0.5f, 0.7f, 0.8f })
        {
            SCOPED_TRACE (::testing::Message() << "L " << level << " k " << knee);
            const double corner = knee * level;
            const double h = 1.0e-3 * level;

            // Straight below the knee.
            EXPECT_EQ (orvo::softClip ((float) (0.5 * corner), level, knee), (float) (0.5 * corner));
            // Continuous and with the same slope (one) on both sides of the knee.
            EXPECT_NEAR (orvo::softClip ((float) (corner + 1.0e-6), level, knee), corner, 1.0e-5);
            const double slopeAbove = (orvo::softClip ((float) (corner + h), level, knee) - corner) / h;
            EXPECT_NEAR (slopeAbove, 1.0, 5.0e-3);

            float previous = -std::numeric_limits<float>::infinity();
            for (int i = -40000; i <= 40000; ++i)
            {
                const float x = (float) i * 1.0e-4f * level * 2.0f; // -8 L ... 8 L
                const float y = orvo::softClip (x, level, knee);
                ASSERT_GE (y, previous) << x;
                ASSERT_LE (std::abs (y), level) << x;
                ASSERT_EQ (orvo::softClip (-x, level, knee), -y) << x; // odd
                previous = y;
            }
            // The shoulder approaches L.
            EXPECT_NEAR (orvo::softClip (100.0f * level, level, knee), level, 1.0e-6f * level);
        }
}

TEST (ClipperCurve, FollowsTheClosedFormToWithinFloatRounding)
{
    // The curve in double precision; the float version may differ by the
    // rounding of its few operations, about one unit in the last place of L.
    const auto exact = [] (double x, double level, double knee)
    {
        const double r = std::abs (x) / level;
        if (r <= knee)
            return x;
        return std::copysign (level * (knee + (1.0 - knee) * std::tanh ((r - knee) / (1.0 - knee))), x);
    };

    const double eps = std::numeric_limits<float>::epsilon();
    for (float level : { 0.25f, 1.0f, 0.971f })
        for (float knee : { 0.2f, 0.5f, 0.7f, 0.8f })
        {
            SCOPED_TRACE (::testing::Message() << "L " << level << " k " << knee);
            double worst = 0.0;
            for (int i = -200000; i <= 200000; ++i)
            {
                const float x = (float) i * 4.0e-5f * level; // -8 L ... 8 L
                worst = std::max (worst, std::abs (orvo::softClip (x, level, knee) - exact (x, level, knee)));
            }
            EXPECT_LE (worst, 2.0 * eps * level);
        }
}

TEST (ClipperCurve, ShoulderTanhIsTanhToWithinFloatRounding)
{
    // Absolute error: the shoulder adds it to k, so it only needs to be small
    // next to one unit in the last place of numbers near 1.
    double worst = 0.0;
    for (float u = 0.0f; u < 30.0f; u += 1.0e-5f * std::max (1.0f, u))
        worst = std::max (worst, std::abs (orvo::shoulderTanh (u) - std::tanh ((double) u)));
    EXPECT_LE (worst, 2.0 * std::numeric_limits<float>::epsilon());

    EXPECT_EQ (orvo::shoulderTanh (0.0f), 0.0f);
    EXPECT_EQ (orvo::shoulderTanh (-3.0f), 0.0f); // only the shoulder's side is needed
    EXPECT_EQ (orvo::shoulderTanh (1.0e30f), 1.0f);
    EXPECT_EQ (orvo::shoulderTanh (std::numeric_limits<float>::infinity()), 1.0f);
}

TEST (ClipperCurve, KneeAtTheLevelIsAHardClip)
{
    EXPECT_EQ (orvo::softClip (2.0f, 0.5f, 1.0f), 0.5f);
    EXPECT_EQ (orvo::softClip (-0.7f, 0.5f, 1.0f), -0.5f);
    EXPECT_EQ (orvo::softClip (0.3f, 0.5f, 1.0f), 0.3f);
}

TEST (ClipperRealTime, ProcessAllocatesNothing)
{
    orvo::Clipper clipper;
    clipper.prepare (48000.0, 512);
    auto left = orvo::test::musicLike (48000.0, 512, 2.0f);
    auto right = left;
    float* channels[] = { left.data(), right.data() };

    orvo::test::AllocationCounter counter;
    for (bool hard : { false, true })
        for (float target : { 0.0f, 1.0f })
        {
            clipper.hard = hard;
            clipper.mixTarget = target;
            clipper.process (channels, 2, 512);
            clipper.process (channels, 1, 300);
            clipper.process (channels, 2, 1);
            clipper.process (channels, 0, 64);
        }
    // Rest, then wake up on a mono call and on a stereo one: the filters are
    // primed from the prepared history.
    for (int channelCount : { 1, 2 })
    {
        clipper.mixTarget = 0.0f;
        for (int i = 0; i < 8; ++i)
            clipper.process (channels, channelCount, 512);
        EXPECT_EQ (clipper.getMix(), 0.0f);
        clipper.mixTarget = 1.0f;
        clipper.process (channels, channelCount, 512);
    }
    clipper.reset();
    EXPECT_EQ (counter.count(), 0u);
}

TEST (ClipperRealTime, MonoCallLeavesTheSecondPointerAlone)
{
    constexpr int length = 4096, block = 256;
    const auto input = orvo::test::musicLike (48000.0, length, 1.8f, 5);

    orvo::Clipper stereo, mono;
    for (auto* c : { &stereo, &mono })
    {
        c->prepare (48000.0, block);
        c->mixTarget = 1.0f;
    }

    auto stereoLeft = input;
    std::vector<float> stereoRight (length, 0.0f);
    auto monoLeft = input;
    std::vector<float> poison (block, std::numeric_limits<float>::quiet_NaN());

    for (int offset = 0; offset < length; offset += block)
    {
        float* both[] = { stereoLeft.data() + offset, stereoRight.data() + offset };
        stereo.process (both, 2, block);
        float* one[] = { monoLeft.data() + offset, poison.data() };
        mono.process (one, 1, block);
    }

    EXPECT_EQ (orvo::test::countSpecials (monoLeft.data(), length).nan, 0u);
    EXPECT_EQ (orvo::test::countSpecials (poison.data(), block).nan, (size_t) block);
    int mismatches = 0;
    for (int i = 0; i < length; ++i)
        mismatches += sameBits (monoLeft[(size_t) i], stereoLeft[(size_t) i]) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
}

TEST (ClipperReset, ClearsTheFiltersTheDryDelayAndTheMix)
{
    orvo::Clipper clipper;
    clipper.prepare (48000.0, 512);
    clipper.mixTarget = 1.0f;
    auto left = orvo::test::musicLike (48000.0, 512, 2.0f);
    auto right = left;
    float* channels[] = { left.data(), right.data() };
    clipper.process (channels, 2, 512);
    ASSERT_GT (clipper.getMix(), 0.9f);

    clipper.reset();
    EXPECT_EQ (clipper.getMix(), 0.0f);
    EXPECT_EQ (clipper.mixTarget, 1.0f); // the owner's settings stay

    // Silence in, silence out, on both paths: nothing of the loud block is left.
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    clipper.process (channels, 2, 512);
    EXPECT_EQ (orvo::test::samplePeak (left), 0.0f);
    EXPECT_EQ (orvo::test::samplePeak (right), 0.0f);
}

TEST (ClipperRobustness, LongerBlocksThanPreparedAreProcessedInPieces)
{
    orvo::Clipper whole, pieces;
    whole.prepare (48000.0, 2048);
    pieces.prepare (48000.0, 100);
    for (auto* c : { &whole, &pieces })
    {
        c->mixTarget = 1.0f;
        c->hard = true;
    }

    const auto input = orvo::test::musicLike (48000.0, 2048, 2.0f, 9);
    auto a = input, b = input, a2 = input, b2 = input;
    float* wholeChannels[] = { a.data(), a2.data() };
    float* pieceChannels[] = { b.data(), b2.data() };
    whole.process (wholeChannels, 2, 2048);
    pieces.process (pieceChannels, 2, 2048);

    double worst = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));
    EXPECT_EQ (worst, 0.0); // the filters run sample by sample, so cutting changes nothing
    EXPECT_EQ (orvo::test::countSpecials (b.data(), 2048).nan, 0u);
}

TEST (ClipperRobustness, RecoversFromANonFiniteInputSample)
{
    // One NaN or infinite input sample: the dry path carries it for one
    // sample, the filters for as long as they remember it. After that the
    // clipper sounds as if the sample had been silence. The FIRs have
    // forgotten it within twice the latency either side; the all-pass
    // behind them shrinks what is left by 0.236 a sample.
    constexpr double rate = 48000.0;
    constexpr int length = 9600, position = 1000, block = 512;
    for (float bad : { std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
        for (bool hard : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << bad << ", hard " << hard);
            orvo::Clipper clipper, reference;
            for (auto* c : { &clipper, &reference })
            {
                c->prepare (rate, block);
                c->mixTarget = 1.0f;
                c->hard = hard;
                c->clipLevel = 0.5f;
            }

            const auto input = orvo::test::musicLike (rate, length, 1.0f, 4);
            auto left = input, right = input, cleanLeft = input, cleanRight = input;
            left[(size_t) position] = bad;
            cleanLeft[(size_t) position] = 0.0f;
            runInBlocks (clipper, left, right, block);
            runInBlocks (reference, cleanLeft, cleanRight, block);

            const int latency = clipper.getLatency();
            EXPECT_LE (orvo::test::countSpecials (left.data(), length).nan
                           + orvo::test::countSpecials (left.data(), length).inf,
                       1u);
            const int recovered = position + 3 * latency + 64;
            double worst = 0.0;
            for (int i = recovered; i < length; ++i)
                worst = std::max (worst, (double) std::abs (left[(size_t) i] - cleanLeft[(size_t) i]));
            EXPECT_LE (worst, 1.0e-6);
            EXPECT_EQ (right, cleanRight); // the other channel never saw it
        }
}
