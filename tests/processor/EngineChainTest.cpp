/*
 * Tests the whole processing chain. The reported latency must equal the sum of the stages and the
 * delay an impulse actually takes, and it must depend on the sample rate alone. Listeners must
 * hear of a latency change once per change. Non-finite audio and NaN parameter values must leave
 * no trace. The safety clipper must engage by mode while the ceiling holds, a mono bus must leave
 * the second buffer channel alone, and processBlock must allocate nothing. Each test renders
 * through fresh processors with the runner helpers and compares outputs, meters or engine state.
 */
#include "processor/ProcessorRunner.h"
#include "support/AllocationCounter.h"
#include "support/BufferChecks.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using orvo::test::setParameter;

namespace
{
// Reads the clipper's latency from a standalone instance prepared at the same rate, so the
// expected total follows the clipper itself instead of a fixed number.
int clipperLatency (double rate)
{
    orvo::Clipper clipper;
    clipper.prepare (rate, 4096);
    return clipper.getLatency();
}

// Two clippers, split and main limiters of up to 5 ms, a ceiling limiter of up
// to 1 ms, and 32 samples on top of each limiter's look-ahead.
int expectedLatency (double rate)
{
    // At 48 kHz, main is 240 and ceiling is 48, giving 2 × clipper + 2 × 272 + 80.
    const int main = (int) std::lround (0.005 * rate);
    const int ceiling = (int) std::lround (0.001 * rate);
    return 2 * clipperLatency (rate) + 2 * (main + 32) + (ceiling + 32);
}

// Counts only change notifications that report a latency change, ignoring parameter and other
// change callbacks.
struct LatencyCounter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};

// Returns the first index of the largest magnitude; on a tie the earlier index is kept.
int indexOfPeak (const std::vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < (int) v.size(); ++i)
        if (std::abs (v[(size_t) i]) > std::abs (v[(size_t) best]))
            best = i;
    return best;
}
} // namespace

TEST (EngineChain, LatencyIsTheSumOfTheStagesAndMatchesTheMeasuredDelay)
{
    // Rates such as 22050 make 0.005 × rate fractional (110.25), so this checks that the rounding
    // used here matches the processor's.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        OrvoAudioProcessor processor;
        processor.prepareToPlay (rate, 512);
        const int latency = processor.getLatencySamples();
        EXPECT_EQ (latency, expectedLatency (rate));

        // A small impulse passes every stage untouched, only delayed.
        const int at = 1000;
        // The signal leaves 2000 samples after the delayed impulse, so the peak always falls
        // inside the rendered output.
        const auto in = orvo::test::impulse (at + latency + 2000, at, 0.1f);
        const auto out = orvo::test::run (processor, in, in, 512);
        EXPECT_EQ (indexOfPeak (out[0]), at + latency);
        EXPECT_NEAR (out[0][(size_t) (at + latency)], 0.1f, 1.0e-4f);
    }
}

TEST (EngineChain, LatencyDependsOnTheSampleRateOnly)
{
    const int reference = expectedLatency (48000.0);
    struct Setting
    {
        const char* id;
        float value;
    };
    // Raw id strings are used here, and they must name the same parameters. The settings include
    // the lookahead extremes of 0.5 and 5 ms, and none of them may change the reported latency.
    const Setting settings[] = { { "split", 1.0f },     { "mode", 1.0f },      { "mode", 2.0f },
                                 { "lookahead", 0.5f }, { "lookahead", 5.0f }, { "clipdrive", 10.0f },
                                 { "bite", 100.0f },    { "ceiling", -6.0f } };

    for (int block : { 1, 64, 512, 4096, 8192 })
        for (const auto& s : settings)
        {
            SCOPED_TRACE (testing::Message() << s.id << " = " << s.value << ", blocks of " << block);
            OrvoAudioProcessor processor;
            setParameter (processor, s.id, s.value);
            processor.prepareToPlay (48000.0, block);
            EXPECT_EQ (processor.getLatencySamples(), reference);

            // Changing the setting while running moves nothing either.
            processor.prepareToPlay (48000.0, block);
            setParameter (processor, ParamIds::lookahead, 1.0f);
            setParameter (processor, ParamIds::split, 0.0f);
            orvo::test::runSilence (processor, block);
            EXPECT_EQ (processor.getLatencySamples(), reference);
        }
}

// Preparing again at the same rate, even with a new block size, sends no notification; only a
// change of rate does.
TEST (EngineChain, LatencyIsReportedOncePerChange)
{
    OrvoAudioProcessor processor;
    LatencyCounter counter;
    processor.addListener (&counter);

    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (counter.changes, 1);
    processor.prepareToPlay (48000.0, 1024);
    EXPECT_EQ (counter.changes, 1);
    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (counter.changes, 2);
    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (counter.changes, 2);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (counter.changes, 3);

    processor.removeListener (&counter);
}

TEST (EngineChain, NonFiniteInputIsSilencedAtTheEntrance)
{
    const double rate = 48000.0;
    const int block = 512;
    const int length = 48000;
    const auto left = orvo::test::musicLike (rate, length, 0.9f, 1);
    const auto right = orvo::test::musicLike (rate, length, 0.9f, 2);

    // The poisoned and zeroed copies differ only at the same three places per channel, where one
    // holds NaN or ±infinity and the other holds 0.
    auto poisonedLeft = left, poisonedRight = right;
    auto zeroedLeft = left, zeroedRight = right;
    const int badBlock = 20;
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
    for (int k = 0; k < 3; ++k)
    {
        // Block 20 at 512 samples starts at 10240, so the left channel gets values at 10340, 10490
        // and 10640. The right channel gets them 7 samples later, in reverse order.
        const auto i = (size_t) (badBlock * block + 100 + 150 * k);
        poisonedLeft[i] = specials[k];
        poisonedRight[i + 7] = specials[2 - k];
        zeroedLeft[i] = 0.0f;
        zeroedRight[i + 7] = 0.0f;
    }

    auto render = [&] (const std::vector<float>& l, const std::vector<float>& r)
    {
        OrvoAudioProcessor processor;
        setParameter (processor, ParamIds::threshold, -6.0f);
        setParameter (processor, ParamIds::mode, 2.0f);
        setParameter (processor, ParamIds::split, 1.0f);
        setParameter (processor, ParamIds::bass, 50.0f);
        setParameter (processor, ParamIds::bite, 50.0f);
        setParameter (processor, ParamIds::clipDrive, 3.0f);
        processor.prepareToPlay (rate, block);
        auto out = orvo::test::run (processor, l, r, block);
        // The integrated loudness is appended as a third, one-element vector so the lambda returns
        // it along with both channels.
        out.push_back ({ processor.getMeters().snapshot().integratedLufs });
        return out;
    };

    const auto poisoned = render (poisonedLeft, poisonedRight);
    const auto zeroed = render (zeroedLeft, zeroedRight);

    for (int c = 0; c < 2; ++c)
    {
        const auto specialCount = orvo::test::countSpecials (poisoned[(size_t) c].data(), length);
        EXPECT_EQ (specialCount.nan, 0u);
        EXPECT_EQ (specialCount.inf, 0u);
    }

    OrvoAudioProcessor reference;
    reference.prepareToPlay (rate, block);
    // Output may differ up to here. From one block past the poisoned block, delayed by the
    // latency, both renders must agree bit for bit, which shows no state was left tainted.
    const int from = (badBlock + 1) * block + reference.getLatencySamples();
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < length; ++i)
            ASSERT_EQ (poisoned[(size_t) c][(size_t) i], zeroed[(size_t) c][(size_t) i])
                << "channel " << c << " sample " << i;
    EXPECT_EQ (poisoned[2][0], zeroed[2][0]); // the loudness too
    EXPECT_TRUE (std::isfinite (poisoned[2][0]));
}

TEST (EngineChain, ANaNFromTheHostActsAsTheParameterDefault)
{
    const double rate = 48000.0;
    const int block = 512;
    const int length = 24000;
    const auto left = orvo::test::musicLike (rate, length, 1.0f, 5);
    const auto right = orvo::test::musicLike (rate, length, 1.0f, 6);

    // Sets one parameter's normalised value as a host does, then renders.
    auto render = [&] (const char* id, float normalised)
    {
        OrvoAudioProcessor processor;
        // Away from the defaults, so that every stage is at work.
        setParameter (processor, ParamIds::threshold, -6.0f);
        setParameter (processor, ParamIds::clipDrive, 3.0f);
        // The normalised value is set directly, as a host would, bypassing setParameter's
        // plain-value conversion.
        processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
        processor.prepareToPlay (rate, block);
        return orvo::test::run (processor, left, right, block);
    };

    for (const auto* id : { ParamIds::threshold,
                            ParamIds::clipDrive,
                            ParamIds::bite,
                            ParamIds::bass,
                            ParamIds::attack,
                            ParamIds::release,
                            ParamIds::ceiling,
                            ParamIds::lookahead })
    {
        SCOPED_TRACE (id);
        OrvoAudioProcessor defaults;
        const auto poisoned = render (id, std::numeric_limits<float>::quiet_NaN());
        // The comparison render uses the parameter's default normalised value, and the two outputs
        // must be identical vectors.
        const auto expected = render (id, defaults.parameters.getParameter (id)->getDefaultValue());

        for (int c = 0; c < 2; ++c)
        {
            const auto specials = orvo::test::countSpecials (poisoned[(size_t) c].data(), length);
            ASSERT_EQ (specials.nan + specials.inf, 0u);
            ASSERT_EQ (poisoned[(size_t) c], expected[(size_t) c]);
        }
    }
}

TEST (EngineChain, OnlyPunchAndLoudUseTheSafetyClipperAndTheCeilingHolds)
{
    const double rate = 48000.0;
    const int length = 48000;
    const auto left = orvo::test::musicLike (rate, length, 1.0f, 3);
    const auto right = orvo::test::musicLike (rate, length, 1.0f, 4);

    for (int mode : { 0, 1, 2 })
        for (float ceilingDb : { -1.0f, -6.0f, 0.0f })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << ", ceiling " << ceilingDb);
            OrvoAudioProcessor processor;
            setParameter (processor, ParamIds::mode, (float) mode);
            setParameter (processor, ParamIds::ceiling, ceilingDb);
            setParameter (processor, ParamIds::threshold, -12.0f);
            setParameter (processor, ParamIds::clipDrive, 6.0f);
            processor.prepareToPlay (rate, 512);
            const auto out = orvo::test::run (processor, left, right, 512);

            // Modes 1 and 2 must set the safety clipper's target mix to 1 and, after a second of
            // audio, have ramped past 0.99. Mode 0 keeps it at exactly 0.
            const bool boosted = mode != 0;
            EXPECT_EQ (processor.getEngine().getChain().safetyClipper.mixTarget, boosted ? 1.0f : 0.0f);
            if (boosted)
                EXPECT_GT (processor.getEngine().getChain().safetyClipper.getMix(), 0.99f);
            else
                EXPECT_EQ (processor.getEngine().getChain().safetyClipper.getMix(), 0.0f);

            // The limit is 0.994 of the linear ceiling, so 0.994 at 0 dB. The 1.0001 factor allows
            // only float rounding.
            const float limit = 0.994f * std::pow (10.0f, ceilingDb / 20.0f);
            EXPECT_LE (orvo::test::samplePeak (out[0]), limit * 1.0001f);
            EXPECT_LE (orvo::test::samplePeak (out[1]), limit * 1.0001f);
            // With -12 dB threshold and 6 dB drive, the peak must come within 10 % of the limit.
            EXPECT_GT (orvo::test::samplePeak (out[0]), 0.9f * limit); // it is really limiting
        }
}

TEST (EngineChain, MonoBusProcessesChannelZeroOnly)
{
    OrvoAudioProcessor processor;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    setParameter (processor, ParamIds::threshold, -10.0f);
    processor.prepareToPlay (48000.0, 256);

    // A stereo buffer behind a mono bus keeps its second channel.
    const auto in = orvo::test::sine (100.0, 48000.0, 9600, 0.8f);
    const auto out = orvo::test::run (processor, in, in, 256);
    // Channel 1 must come back untouched, and the right meters must stay at zero.
    EXPECT_EQ (out[1], in);
    // The 0.8 sine with a -10 dB threshold would exceed 0.9 unlimited, so a lower peak shows
    // channel 0 was processed.
    EXPECT_LT (orvo::test::samplePeak (out[0]), 0.9f);
    EXPECT_EQ (processor.getMeters().snapshot().outPeakR, 0.0f);
    EXPECT_EQ (processor.getMeters().snapshot().inPeakR, 0.0f);
}

TEST (EngineChain, NothingIsAllocatedWhileEverySwitchMoves)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 1024);

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    const auto music = orvo::test::musicLike (48000.0, 1024, 0.9f);
    // The sizes include 0 and 1 and never exceed the 1024 the processor was prepared with.
    const int sizes[] = { 1024, 1, 17, 480, 512, 1000, 0, 64 };

    std::size_t allocations = 0;
    for (int b = 0; b < 400; ++b)
    {
        // Parameter changes notify listeners on the message side; only the
        // audio call is counted.
        setParameter (processor, ParamIds::bypass, (b / 40) % 2 == 1 ? 1.0f : 0.0f);
        setParameter (processor, ParamIds::delta, (b / 25) % 2 == 1 ? 1.0f : 0.0f);
        setParameter (processor, ParamIds::split, (b / 10) % 2 == 1 ? 1.0f : 0.0f);
        setParameter (processor, ParamIds::mode, (float) (b % 3));
        // b % 46 sweeps the lookahead from 0.5 to 5.0 ms in steps of 0.1.
        setParameter (processor, ParamIds::lookahead, 0.5f + 0.1f * (float) (b % 46));
        setParameter (processor, ParamIds::clipMode, (float) ((b / 7) % 2));
        setParameter (processor, ParamIds::bite, (float) ((b * 13) % 101));
        setParameter (processor, ParamIds::threshold, -(float) (b % 21));
        setParameter (processor, ParamIds::autoRelease, (float) ((b / 11) % 2));
        setParameter (processor, ParamIds::release, 1.0f + (float) (b * 37 % 1000));
        setParameter (processor, ParamIds::attack, 0.05f + (float) (b * 7 % 300));
        setParameter (processor, ParamIds::bass, (float) (b * 3 % 101));
        setParameter (processor, ParamIds::match, (float) ((b / 5) % 2));
        setParameter (processor, ParamIds::clipDrive, (float) (b % 20));
        setParameter (processor, ParamIds::ceiling, -(float) (b % 7));
        if (b % 50 == 0)
            processor.getMeters().requestReset();

        const int n = sizes[b % 8];
        // The last argument asks JUCE to keep the existing storage when shrinking or regrowing
        // within capacity, so the test itself allocates nothing here.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            std::copy_n (music.data(), n, buffer.getWritePointer (c));

        // The counter is created after the parameter changes and reset request, so it covers
        // processBlock alone.
        orvo::test::AllocationCounter counter;
        processor.processBlock (buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}
