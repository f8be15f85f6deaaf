#include "support/Signals.h"
#include "tools/render/measure/LoudnessMeter.h"

#include <gtest/gtest.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;
constexpr double toneHz = 997.0;

// A 997 Hz tone in both channels measures 20 log10 (amplitude) LUFS: the
// K-weighting is flat there, and two channels at -3 LUFS each sum to 0.
double toneLufs (float amplitude)
{
    return 20.0 * std::log10 (amplitude);
}

juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> audio (2, (int) left.size());
    audio.copyFrom (0, 0, left.data(), (int) left.size());
    audio.copyFrom (1, 0, right.data(), (int) right.size());
    return audio;
}

std::vector<float> joined (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

render::LoudnessMeasurement measure (const juce::AudioBuffer<float>& audio,
                                     bool peaksApart,
                                     std::optional<double> oversAboveDb = std::nullopt,
                                     int blockSize = 1000)
{
    render::LoudnessMeter meter;
    meter.countOvers (oversAboveDb);
    juce::String error;
    EXPECT_TRUE (meter.prepare (audio.getNumChannels(), rate, error, peaksApart)) << error;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, audio.getNumSamples() - start);
        const juce::AudioBuffer<float> view (const_cast<float* const*> (audio.getArrayOfReadPointers()),
                                             audio.getNumChannels(),
                                             start,
                                             n);
        EXPECT_TRUE (meter.write (view, error)) << error;
    }
    EXPECT_TRUE (meter.finish (error)) << error;
    return meter.measurement();
}
} // namespace

// A tone with a 4 s passage 8 dB louder: the loudest momentary and
// short-term windows lie inside the passage and read its level, the
// integrated loudness is the mean power of the whole, and the curve shows the
// passage where it is.
TEST (LoudnessFigures, LoudestWindowsReadTheLoudPassage)
{
    const auto quiet = 0.2f, loud = 0.5f;
    const auto tone = [&] (double seconds, float amplitude)
    { return sine (toneHz, rate, (int) (seconds * rate), amplitude); };
    const auto x = joined ({ tone (8.0, quiet), tone (4.0, loud), tone (8.0, quiet) });
    const auto m = measure (stereo (x, x), true);

    EXPECT_NEAR (m.maxMomentaryLufs, toneLufs (loud), 0.1);
    EXPECT_NEAR (m.maxShortTermLufs, toneLufs (loud), 0.1);
    EXPECT_NEAR (m.integratedLufs, 10.0 * std::log10 ((16.0 * quiet * quiet + 4.0 * loud * loud) / 20.0), 0.1);
    EXPECT_NEAR (m.peakToLoudnessDb(), 20.0 * std::log10 (loud) - m.integratedLufs, 0.05);

    ASSERT_NEAR (m.shortTermLufs.size() * m.shortTermPointSeconds, 20.0, 0.11);
    const auto at = [&] (double seconds) { return m.shortTermLufs[(size_t) (seconds / m.shortTermPointSeconds) - 1]; };
    EXPECT_NEAR (at (7.5), toneLufs (quiet), 0.1);
    EXPECT_NEAR (at (11.5), toneLufs (loud), 0.1);
    EXPECT_NEAR (at (19.5), toneLufs (quiet), 0.1);

    // Shorter than a short-term window: no short-term maximum to report.
    const auto brief = tone (2.0, loud);
    EXPECT_FALSE (std::isfinite (measure (stereo (brief, brief), false).maxShortTermLufs));
}

TEST (LoudnessFigures, DcOffsetIsTheMeanOfEachChannel)
{
    auto left = sine (100.0, rate, (int) rate, 0.5f), right = left; // whole periods: a mean of zero
    for (auto& v : left)
        v += 0.05f;
    for (auto& v : right)
        v -= 0.002f;
    const auto m = measure (stereo (left, right), false);
    ASSERT_EQ (m.dcOffset.size(), 2u);
    EXPECT_NEAR (m.dcOffset[0], 0.05, 1.0e-5);
    EXPECT_NEAR (m.dcOffset[1], -0.002, 1.0e-5);
}

// A tone at a quarter of the rate, sampled 45 degrees off its crests, has
// samples at 0.71 of its true peak: three bursts of it at +1 dBTP, with
// their samples at -2 dBFS, are three overs per channel above 0 dBTP and
// none above +2 dBTP, however the file arrives.
TEST (LoudnessFigures, CountsEachTruePeakExcursionOnce)
{
    const auto amplitude = (float) juce::Decibels::decibelsToGain (1.0);
    const auto burst = sine (rate / 4.0, rate, (int) (0.02 * rate), amplitude, juce::MathConstants<double>::pi / 4.0);
    const auto gap = constant ((int) (0.1 * rate), 0.0f);
    const auto x = joined ({ gap, burst, gap, burst, gap, burst, gap });
    const auto audio = stereo (x, x);

    for (const auto peaksApart : { false, true })
        for (const auto blockSize : { 7, 1000, 8192 })
        {
            SCOPED_TRACE (testing::Message() << "apart " << peaksApart << ", blocks of " << blockSize);
            const auto m = measure (audio, peaksApart, 0.0, blockSize);
            EXPECT_LT (m.samplePeakDb[0], -1.5);
            EXPECT_EQ (m.truePeakOvers, 6);
            EXPECT_EQ (m.oversAboveDb, std::optional<double> (0.0));
            EXPECT_EQ (measure (audio, peaksApart, 2.0, blockSize).truePeakOvers, 0);
        }
}
