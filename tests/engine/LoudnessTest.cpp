#include "engine/Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

// Power gain of the K-weighting at `frequency`, evaluated from the two 48 kHz
// filters as the standard prints them (not from the meter's own design).
double publishedKWeightingPower (double frequency)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * frequency / rate); // z^-1
    auto biquad = [&] (double b0, double b1, double b2, double a1, double a2)
    { return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z); };

    const auto h = biquad (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585)
                   * biquad (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    return std::norm (h);
}

// Loudness of a sine of peak level `dbfs` on `channels` channels: each
// channel's mean square is A^2 / 2, weighted by the filter, summed, -0.691.
double sineLufs (double dbfs, int channels, double frequency = 1000.0)
{
    const double a = std::pow (10.0, dbfs / 20.0);
    return -0.691 + 10.0 * std::log10 (channels * a * a / 2.0 * publishedKWeightingPower (frequency));
}

// Feeds phase-continuous sine segments through the meter in 480-sample calls.
class SineFeeder
{
public:
    SineFeeder (orvo::Loudness& meterToFeed, int channelsToFeed, double sampleRate = rate, double frequency = 1000.0)
        : meter (meterToFeed)
        , channels (channelsToFeed)
        , sr (sampleRate)
        , f0 (frequency)
    {
    }

    void feed (double dbfs, double seconds) { feedSamples (dbfs, (long) std::lround (seconds * sr)); }

    void feedSamples (double dbfs, long samples)
    {
        const float a = dbfs <= -200.0 ? 0.0f : (float) std::pow (10.0, dbfs / 20.0);
        std::vector<float> block (480);
        const float* ptrs[2] = { block.data(), block.data() };

        for (long done = 0; done < samples;)
        {
            const int n = (int) std::min<long> (480, samples - done);
            for (int i = 0; i < n; ++i)
                block[(size_t) i] = a * (float) std::sin (2.0 * pi * f0 * (double) (position + i) / sr);
            meter.process (ptrs, channels, n);
            position += n;
            done += n;
        }
    }

private:
    orvo::Loudness& meter;
    int channels;
    double sr, f0;
    long position = 0;
};

// Integrated loudness of ideal steady segments after the two gates, computed
// from the segment levels alone.
double gatedLoudness (const std::vector<std::pair<double, double>>& segments) // (LUFS, seconds)
{
    auto power = [] (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); };
    double sum = 0.0, time = 0.0;
    for (auto [lufs, seconds] : segments)
        if (lufs > -70.0)
            sum += power (lufs) * seconds, time += seconds;

    const double gate = -0.691 + 10.0 * std::log10 (sum / time) - 10.0;
    double gatedSum = 0.0, gatedTime = 0.0;
    for (auto [lufs, seconds] : segments)
        if (lufs > -70.0 && lufs > gate)
            gatedSum += power (lufs) * seconds, gatedTime += seconds;
    return -0.691 + 10.0 * std::log10 (gatedSum / gatedTime);
}
} // namespace

TEST (Loudness, KWeightingFollowsThePublishedFiltersAcrossTheBand)
{
    // Sines from the high-pass's skirt to the shelf's plateau read what the
    // two published 48 kHz filters give them (whole periods in every 400 ms).
    for (double frequency : { 20.0, 50.0, 100.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        SCOPED_TRACE (frequency);
        orvo::Loudness meter;
        meter.prepare (rate);
        SineFeeder (meter, 1, rate, frequency).feed (-20.0, 1.0);
        EXPECT_NEAR (meter.momentaryLufs.load(), sineLufs (-20.0, 1, frequency), 0.02);
    }
}

TEST (Loudness, StereoSinesReadTheirLevel)
{
    for (double level : { -23.0, -33.0, -20.0 })
    {
        SCOPED_TRACE (level);
        orvo::Loudness meter;
        meter.prepare (rate);
        SineFeeder (meter, 2).feed (level, 10.0);

        const double expected = sineLufs (level, 2);
        EXPECT_NEAR (meter.momentaryLufs.load(), expected, 0.1);
        EXPECT_NEAR (meter.shortTermLufs.load(), expected, 0.1);
        EXPECT_NEAR (meter.integratedLufs.load(), expected, 0.1);
    }
}

TEST (Loudness, MonoMeasuresOneChannel)
{
    orvo::Loudness meter;
    meter.prepare (rate);
    SineFeeder (meter, 1).feed (-23.0, 5.0);

    EXPECT_NEAR (meter.integratedLufs.load(), sineLufs (-23.0, 1), 0.1);
    EXPECT_NEAR (meter.integratedLufs.load(), -23.0 - 10.0 * std::log10 (2.0), 0.1);
}

TEST (Loudness, GatesLeaveOutQuietPassages)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<double, double>> segments; // (dBFS, seconds)
    };
    const Case cases[] = {
        // The quiet passages fall under the relative gate.
        { "10 s -36, 60 s -23, 10 s -36", { { -36, 10 }, { -23, 60 }, { -36, 10 } } },
        // Under the absolute gate.
        { "20 s -72, 20 s -23, 20 s -72", { { -72, 20 }, { -23, 20 }, { -72, 20 } } },
        { "-72, -36, -23, -36, -72", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } } },
        // Within 10 LU of the mean, the quieter passages count.
        { "20 s -26, 20.1 s -20, 20 s -26", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } } },
        // So does -36 here, which is why this is not -23.
        { "20 s -36, 20 s -23, 20 s -36", { { -36, 20 }, { -23, 20 }, { -36, 20 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        orvo::Loudness meter;
        meter.prepare (rate);
        SineFeeder feeder (meter, 2);
        std::vector<std::pair<double, double>> loudness;
        for (auto [dbfs, seconds] : c.segments)
        {
            feeder.feed (dbfs, seconds);
            loudness.push_back ({ sineLufs (dbfs, 2), seconds });
        }
        EXPECT_NEAR (meter.integratedLufs.load(), gatedLoudness (loudness), 0.1);
    }

    // Reference values of the standard (a stereo sine reads its dBFS in LUFS).
    EXPECT_NEAR (gatedLoudness ({ { -36, 10 }, { -23, 60 }, { -36, 10 } }), -23.0, 0.01);
    EXPECT_NEAR (gatedLoudness ({ { -26, 20 }, { -20, 20.1 }, { -26, 20 } }), -23.0, 0.01);
    EXPECT_NEAR (gatedLoudness ({ { -36, 20 }, { -23, 20 }, { -36, 20 } }), -27.4, 0.05);
}

TEST (Loudness, BlocksAreATenthOfASecond)
{
    orvo::Loudness meter;
    meter.prepare (44100.0);
    EXPECT_EQ (meter.getBlockLength(), 4410);

    // The first value needs four whole blocks.
    SineFeeder feeder (meter, 2, 44100.0);
    feeder.feedSamples (-20.0, 4 * 4410 - 1);
    EXPECT_EQ (meter.momentaryLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.shortTermLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.integratedLufs.load(), orvo::Loudness::noValue);
    feeder.feedSamples (-20.0, 1);
    EXPECT_GT (meter.momentaryLufs.load(), -30.0f);
    EXPECT_GT (meter.integratedLufs.load(), -30.0f);
}

TEST (Loudness, ResetClearsEverythingAndValuesComeBackAfterFourBlocks)
{
    orvo::Loudness meter;
    meter.prepare (rate);
    SineFeeder feeder (meter, 2);
    feeder.feed (-10.0, 3.0);
    ASSERT_GT (meter.integratedLufs.load(), -15.0f);

    meter.reset();
    EXPECT_EQ (meter.momentaryLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.shortTermLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.integratedLufs.load(), orvo::Loudness::noValue);

    // Nothing of the loud passage survives: a quieter tone reads its own level.
    feeder.feedSamples (-30.0, 4 * 4800 - 1);
    EXPECT_EQ (meter.momentaryLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.integratedLufs.load(), orvo::Loudness::noValue);
    feeder.feedSamples (-30.0, 1);
    EXPECT_NEAR (meter.momentaryLufs.load(), sineLufs (-30.0, 2), 0.1);
    EXPECT_NEAR (meter.shortTermLufs.load(), sineLufs (-30.0, 2), 0.1);
    EXPECT_NEAR (meter.integratedLufs.load(), sineLufs (-30.0, 2), 0.1);
}

TEST (Loudness, SilenceKeepsTheIntegratedValue)
{
    orvo::Loudness meter;
    meter.prepare (rate);
    SineFeeder feeder (meter, 2);
    feeder.feed (-23.0, 2.0);
    feeder.feed (-300.0, 0.5); // the last gating blocks that still hold tone
    const float integrated = meter.integratedLufs.load();
    EXPECT_NEAR (integrated, sineLufs (-23.0, 2), 0.5);

    feeder.feed (-300.0, 4.0);
    EXPECT_EQ (meter.momentaryLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.shortTermLufs.load(), orvo::Loudness::noValue);
    EXPECT_EQ (meter.integratedLufs.load(), integrated);
}
