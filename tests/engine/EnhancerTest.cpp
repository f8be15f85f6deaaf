#include "engine/Enhancer.h"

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
constexpr double rate = 48000.0;
constexpr int tick = 480; // one 10 ms sub-block at 48 kHz

// Runs a mono signal through in 10 ms sub-blocks at a fixed Bite.
void runInTicks (orvo::Enhancer& enhancer, std::vector<float>& signal, float bitePercent)
{
    for (size_t offset = 0; offset < signal.size(); offset += tick)
    {
        float* channels[] = { signal.data() + offset };
        enhancer.process (channels, 1, (int) std::min<size_t> (tick, signal.size() - offset), bitePercent);
    }
}

// Brings a fresh enhancer to a resting Bite of 100 %.
void settleAtFull (orvo::Enhancer& enhancer)
{
    std::vector<float> silence (tick * 40, 0.0f); // 400 ms, > 13 time constants
    runInTicks (enhancer, silence, 100.0f);
    ASSERT_EQ (enhancer.getAmount(), 1.0f);
}

// Amplitude of the component at `frequency` over a window holding a whole
// number of its periods.
double amplitudeAt (const float* x, int length, double frequency)
{
    std::complex<double> sum{};
    for (int i = 0; i < length; ++i)
        sum += (double) x[i] * std::polar (1.0, -2.0 * pi * frequency * i / rate);
    return 2.0 * std::abs (sum) / length;
}

double rms (const float* x, int length)
{
    double s = 0.0;
    for (int i = 0; i < length; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / length);
}

// Magnitudes of the cookbook filters the tone curve is built from, in double.
std::complex<double> onUnitCircle (double f)
{
    return std::polar (1.0, -2.0 * pi * f / rate);
}

double biquadMagnitude (double b0, double b1, double b2, double a1, double a2, double f)
{
    const auto z = onUnitCircle (f);
    return std::abs ((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
}

double peakingMagnitude (double f0, double q, double gainDb, double f)
{
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * f0 / rate, alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    return biquadMagnitude ((1.0 + alpha * A) / a0,
                            -2.0 * std::cos (w0) / a0,
                            (1.0 - alpha * A) / a0,
                            -2.0 * std::cos (w0) / a0,
                            (1.0 - alpha / A) / a0,
                            f);
}

double toneCurveDb (double f)
{
    return 20.0
           * std::log10 (peakingMagnitude (280.0, 0.8, -0.8, f) * peakingMagnitude (1600.0, 0.7, 1.0, f)
                         * peakingMagnitude (3000.0, 0.2, 2.8, f) * peakingMagnitude (6500.0, 0.7, 1.0, f));
}

// Second-order Butterworth-like pass filters with Q = 0.707, analytically.
double passMagnitude (double fc, bool highPass, double f)
{
    const double x = f / fc, q = 0.707;
    const double den = std::sqrt ((1.0 - x * x) * (1.0 - x * x) + x * x / (q * q));
    return (highPass ? x * x : 1.0) / den;
}

double curve (double z)
{
    return z * (27.0 + z * z) / (27.0 + 9.0 * z * z);
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

// The stage written out plainly from its definition: one channel, one sample,
// one filter after another, in float with double designs. Takes the amount
// the enhancer glided to, so that only the filtering is compared.
class PlainBite
{
public:
    void process (float* const* channels, int numChannels, int numSamples, float bitePercent, float amount)
    {
        const float target = std::clamp (bitePercent * 0.01f, 0.0f, 1.0f);
        if (amount < 0.0005f && target < 0.0005f)
            return;
        if (std::abs (amount - eqAmount) > 0.0005f)
        {
            eqAmount = amount;
            const double bands[4][3] = { { 280.0, 0.8, -0.8 },
                                         { 1600.0, 0.7, 1.0 },
                                         { 3000.0, 0.2, 2.8 },
                                         { 6500.0, 0.7, 1.0 } };
            for (int k = 0; k < 4; ++k)
                eq[k] = peaking (bands[k][0], bands[k][1], bands[k][2] * amount);
        }
        const float drive = 1.0f + 1.2f * amount;
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            auto& ch = channel[c];
            for (int i = 0; i < numSamples; ++i)
            {
                float e = channels[c][i];
                for (int k = 0; k < 4; ++k)
                    e = run (eq[k], ch.eq[k], e);
                const float p = run (bandLowPass, ch.band[1], run (bandHighPass, ch.band[0], e));
                const float unclamped = drive * p + 0.2f;
                const float z = std::clamp (unclamped, -3.0f, 3.0f);
                clamped += z == unclamped ? 0 : 1;
                const float h = (orvo::Enhancer::saturate (z) - orvo::Enhancer::satBiasClip) / drive
                                - orvo::Enhancer::satSmallSignalGain * p;
                const float hl = run (harmonicLowPass, ch.band[2], h);
                const float y = hl - ch.dcIn + 0.995f * ch.dcOut;
                ch.dcIn = hl;
                ch.dcOut = y;
                channels[c][i] = e + amount * y;
            }
        }
    }

    int clamped = 0; // samples that reached the curve's clamp

private:
    struct Coefficients
    {
        float b0, b1, b2, a1, a2;
    };
    struct State
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    static float run (const Coefficients& f, State& s, float x)
    {
        const float y = f.b0 * x + s.s1;
        s.s1 = f.b1 * x - f.a1 * y + s.s2;
        s.s2 = f.b2 * x - f.a2 * y;
        return y;
    }

    static Coefficients pass (double f, bool highPass)
    {
        const double w0 = 2.0 * pi * f / rate, c = std::cos (w0), alpha = std::sin (w0) / 1.414, a0 = 1.0 + alpha;
        const double b0 = (highPass ? 1.0 + c : 1.0 - c) / 2.0 / a0;
        return { (float) b0,
                 (float) ((highPass ? -(1.0 + c) : 1.0 - c) / a0),
                 (float) b0,
                 (float) (-2.0 * c / a0),
                 (float) ((1.0 - alpha) / a0) };
    }

    static Coefficients peaking (double f0, double q, double gainDb)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * f0 / rate, alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha / A;
        const float b1 = (float) (-2.0 * std::cos (w0) / a0);
        return { (float) ((1.0 + alpha * A) / a0),
                 b1,
                 (float) ((1.0 - alpha * A) / a0),
                 b1,
                 (float) ((1.0 - alpha / A) / a0) };
    }

    const Coefficients bandHighPass = pass (1200.0, true), bandLowPass = pass (6000.0, false),
                       harmonicLowPass = pass (std::min (0.33 * rate, 16000.0), false);
    Coefficients eq[4]{};
    float eqAmount = -1.0f;
    struct Channel
    {
        State eq[4], band[3];
        float dcIn = 0.0f, dcOut = 0.0f;
    } channel[2];
};
} // namespace

TEST (Enhancer, CurveConstantsAreTheValueAndSlopeAtTheBias)
{
    // Derivative of z (27 + z^2) / (27 + 9 z^2) by the quotient rule.
    const double z = 0.2, num = z * (27.0 + z * z), den = 27.0 + 9.0 * z * z;
    const double slope = ((27.0 + 3.0 * z * z) * den - num * 18.0 * z) / (den * den);
    EXPECT_NEAR (orvo::Enhancer::satBiasClip, num / den, 1.0e-7);
    // The slope constant is a central difference over +-0.001 taken in single
    // precision, good to about 1e-5; the linear part it leaves in the
    // harmonics path is then some 100 dB down.
    EXPECT_NEAR (orvo::Enhancer::satSmallSignalGain, slope, 2.0e-5);
}

TEST (Enhancer, ZeroBitePassesTheSignalBitForBit)
{
    orvo::Enhancer enhancer;
    enhancer.prepare (rate);
    const auto input = orvo::test::musicLike (rate, 9600, 0.9f);
    auto left = input, right = orvo::test::noise (9600, 0.5f, 3);
    const auto inputRight = right;
    for (size_t offset = 0; offset < input.size(); offset += tick)
    {
        float* channels[] = { left.data() + offset, right.data() + offset };
        enhancer.process (channels, 2, tick, 0.0f);
    }
    EXPECT_EQ (std::memcmp (left.data(), input.data(), input.size() * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (right.data(), inputRight.data(), input.size() * sizeof (float)), 0);
}

TEST (Enhancer, BiteTurnedBackToZeroComesToRestAndThenPassesUntouched)
{
    orvo::Enhancer enhancer;
    enhancer.prepare (rate);
    auto loud = orvo::test::musicLike (rate, 9600, 0.9f);
    runInTicks (enhancer, loud, 100.0f);

    std::vector<float> silence (tick * 50, 0.0f);
    runInTicks (enhancer, silence, 0.0f);
    ASSERT_EQ (enhancer.getAmount(), 0.0f);

    const auto input = orvo::test::noise (4800, 0.8f, 21);
    auto output = input;
    runInTicks (enhancer, output, 0.0f);
    int mismatches = 0;
    for (size_t i = 0; i < input.size(); ++i)
        mismatches += sameBits (input[i], output[i]) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
}

TEST (Enhancer, FullBiteSmallSignalResponseIsTheToneCurve)
{
    struct Case
    {
        double frequency, expectedDb;
    };
    // Measured with a -60 dBFS sine, where the saturation adds nothing.
    const Case cases[] = { { 280.0, -0.2 }, { 1000.0, 2.8 }, { 2000.0, 3.7 }, { 3000.0, 3.7 },
                           { 4000.0, 3.7 }, { 5000.0, 3.7 }, { 12000.0, 1.9 } };
    constexpr double amplitude = 0.001;
    constexpr int settle = 9600, window = 9600; // 200 ms each; whole periods for multiples of 5 Hz

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        orvo::Enhancer enhancer;
        enhancer.prepare (rate);
        settleAtFull (enhancer);

        auto signal = orvo::test::sine (c.frequency, rate, settle + window, (float) amplitude);
        runInTicks (enhancer, signal, 100.0f);

        const double gainDb = 20.0 * std::log10 (rms (signal.data() + settle, window) / (amplitude / std::sqrt (2.0)));
        EXPECT_NEAR (gainDb, toneCurveDb (c.frequency), 0.02);
        EXPECT_NEAR (gainDb, c.expectedDb, 0.25);
    }
}

TEST (Enhancer, HarmonicsGrowWithLevelInsideTheBandOnly)
{
    // Taylor expansion of the biased curve: a band signal P cos wt adds a
    // second harmonic of amplitude |sat''(0.2)| q P^2 / 4, q = 2.2 at full Bite.
    const double h = 1.0e-3;
    const double secondDerivative = (curve (0.2 + h) - 2.0 * curve (0.2) + curve (0.2 - h)) / (h * h);
    const double drive = 2.2;

    struct Measured
    {
        double fundamental, harmonics, predictedSecond;
    };
    auto measure = [&] (double f, double amplitude)
    {
        orvo::Enhancer enhancer;
        enhancer.prepare (rate);
        settleAtFull (enhancer);
        constexpr int settle = 9600, window = 9600;
        auto signal = orvo::test::sine (f, rate, settle + window, (float) amplitude);
        runInTicks (enhancer, signal, 100.0f);

        Measured m{};
        const float* x = signal.data() + settle;
        m.fundamental = amplitudeAt (x, window, f);
        double energy = 0.0;
        for (int k = 2; k <= 5; ++k)
            energy += std::pow (amplitudeAt (x, window, k * f), 2.0);
        m.harmonics = std::sqrt (energy);

        const double band = amplitude * std::pow (10.0, toneCurveDb (f) / 20.0) * passMagnitude (1200.0, true, f)
                            * passMagnitude (6000.0, false, f);
        m.predictedSecond =
            std::abs (secondDerivative) * drive * band * band / 4.0 * passMagnitude (16000.0, false, 2.0 * f);
        return m;
    };
    auto relativeDb = [] (const Measured& m) { return 20.0 * std::log10 (m.harmonics / m.fundamental); };

    // Quiet, in the band: the second harmonic is what the expansion predicts
    // (within 1 dB) and some 50 dB under the tone.
    const auto quiet = measure (2400.0, 0.01);
    EXPECT_NEAR (20.0 * std::log10 (quiet.harmonics / quiet.predictedSecond), 0.0, 1.0);
    EXPECT_LT (relativeDb (quiet), -45.0);

    // Loud, in the band: clearly audible harmonics.
    const auto loud = measure (2400.0, 0.5);
    EXPECT_GT (relativeDb (loud), -30.0);
    EXPECT_GT (relativeDb (loud), relativeDb (quiet) + 25.0);

    // Just as loud below the band: the band filters keep the curve nearly
    // linear, so the harmonics stay far below those of the band tone.
    for (double f : { 150.0, 400.0 })
    {
        SCOPED_TRACE (f);
        const auto low = measure (f, 0.5);
        EXPECT_LT (relativeDb (low), -50.0);
        EXPECT_LT (relativeDb (low), relativeDb (loud) - 30.0);
        EXPECT_NEAR (20.0 * std::log10 (low.harmonics / low.predictedSecond), 0.0, 1.0);
    }
}

TEST (Enhancer, AmountGlidesWithAThirtyMillisecondTimeConstant)
{
    orvo::Enhancer enhancer;
    enhancer.prepare (rate);
    std::vector<float> block (tick, 0.0f);
    float* channels[] = { block.data() };

    // Irregular sub-blocks: the glide depends on elapsed time only.
    const int sizes[] = { 480, 1, 17, 240, 480, 333, 480, 64 };
    int elapsed = 0;
    for (int step = 0; step < 80; ++step)
    {
        const int n = sizes[step % 8];
        enhancer.process (channels, 1, n, 100.0f);
        elapsed += n;
        const double expected = 1.0 - std::exp (-elapsed / rate / 0.03);
        // Once within 0.0005 of the target it rests there.
        ASSERT_NEAR (enhancer.getAmount(), 1.0 - expected < 0.0005 ? 1.0 : expected, 1.0e-5) << elapsed;
    }
    EXPECT_EQ (enhancer.getAmount(), 1.0f);

    // Half way back down, preparation (a new sample rate, another render)
    // starts again from 0, as a new enhancer does.
    enhancer.process (channels, 1, 480, 0.0f);
    EXPECT_NEAR (enhancer.getAmount(), std::exp (-480.0 / rate / 0.03), 1.0e-5);
    enhancer.prepare (96000.0);
    EXPECT_EQ (enhancer.getAmount(), 0.0f);
}

TEST (Enhancer, ProcessAllocatesNothingAndLeavesOtherChannelsAlone)
{
    orvo::Enhancer enhancer;
    enhancer.prepare (rate);
    auto left = orvo::test::musicLike (rate, tick, 0.9f);
    auto right = left;
    std::vector<float> poison (tick, std::numeric_limits<float>::quiet_NaN());
    float* stereo[] = { left.data(), right.data() };
    float* mono[] = { left.data(), poison.data() };

    orvo::test::AllocationCounter counter;
    for (float bite : { 0.0f, 100.0f, 37.0f, 100.0f, 0.0f })
    {
        enhancer.process (stereo, 2, tick, bite);
        enhancer.process (mono, 1, tick, bite);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (orvo::test::countSpecials (left.data(), tick).nan, 0u);
    EXPECT_EQ (orvo::test::countSpecials (poison.data(), tick).nan, (size_t) tick);
}

TEST (Enhancer, MatchesThePlainChainBitForBitInBlocksOfAnyLength)
{
    // Loud enough in places to reach the curve's clamp; the Bite moves all
    // the while, so the amount glides and the tone curve is redesigned; the
    // channel count changes on the way (a mono block runs the first channel).
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        constexpr int length = 9600;
        auto left = orvo::test::musicLike (rate, length, 0.8f);
        const auto tone = orvo::test::sine (2400.0, rate, length, 2.5f); // in the saturation band
        for (size_t i = 0; i < left.size(); ++i)
            left[i] += tone[i];
        auto right = orvo::test::noise (length, 3.0f, 5);
        auto plainLeft = left, plainRight = right;

        orvo::Enhancer enhancer;
        enhancer.prepare (rate);
        PlainBite plain;
        const int sizes[] = { 1, 7, 64, 173 };
        const float bites[] = { 100.0f, 100.0f, 37.0f, 0.0f, 80.0f, 12.5f };
        int offset = 0;
        for (int call = 0; offset < length; ++call)
        {
            const int n = std::min (sizes[call % 4], length - offset);
            const int count = call % 11 == 10 ? 3 - channels : channels;
            const float bite = bites[(call / 9) % 6];
            float* io[] = { left.data() + offset, right.data() + offset };
            float* ref[] = { plainLeft.data() + offset, plainRight.data() + offset };
            enhancer.process (io, count, n, bite);
            plain.process (ref, count, n, bite, enhancer.getAmount());
            offset += n;
        }

        int mismatches = 0;
        for (int i = 0; i < length; ++i)
            mismatches += (sameBits (left[(size_t) i], plainLeft[(size_t) i]) ? 0 : 1)
                          + (sameBits (right[(size_t) i], plainRight[(size_t) i]) ? 0 : 1);
        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (plain.clamped, 100);
    }
}
