/*
 * Tests the frame around the processing engine: the bypass crossfade between processed and dry
 * audio, the latency-aligned dry signal used by bypass and delta, and how the frame handles empty,
 * very long, mono and unprepared blocks. The helpers set parameters in plain units and push
 * per-channel vectors through processBlock in fixed-size blocks, copying each block's output back
 * into place. Dry-signal checks compare against the input shifted by getLatencySamples, with
 * silence before the shift. This is why bypass and delta outputs are checked sample for sample
 * with exact equality rather than a tolerance.
 */
#include "processor/PluginProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
// Converts the plain value through the parameter's own range before notifying, so callers pass dB,
// ms or 0/1 rather than normalised values.
void setParam (OrvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Runs `input` (one vector per channel) through the processor in blocks of
// `blockSize` and returns what came out.
std::vector<std::vector<float>> run (OrvoAudioProcessor& p, const std::vector<std::vector<float>>& input, int blockSize)
{
    const int channels = (int) input.size();
    const int length = (int) input[0].size();
    // The output starts as a copy of the input only to get the right channel count and lengths;
    // the loop overwrites every sample block by block.
    std::vector<std::vector<float>> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        // The last block is shorter when length is not a multiple of blockSize; for example, 300
        // samples in 128-sample blocks run as 128, 128 and 44.
        const int n = std::min (blockSize, length - start);
        // A fresh buffer of exactly n samples per block, so processBlock sees the true block
        // length, including a short final block.
        juce::AudioBuffer<float> block (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);
        p.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, output[(size_t) ch].begin() + start);
    }
    return output;
}

// Expected dry signal: the input shifted right by latency samples, with zeros for the first
// latency samples; with latency 10, samples 0 to 9 are 0 and sample 10 is in[0].
float delayedInput (const std::vector<float>& in, int i, int latency)
{
    return i >= latency ? in[(size_t) (i - latency)] : 0.0f;
}

// A fade measured on the bypasser alone: dry input 1, processed output 0, so
// the output is the mix itself.
int samplesToFullFade (double sampleRate, bool towardsDry)
{
    // The state set before prepare is the one the mix starts from, so the switch after prepare
    // asks for a fade across the whole range.
    orvo::Bypasser bypasser;
    bypasser.setOn (! towardsDry);
    bypasser.prepare (sampleRate);
    bypasser.setOn (towardsDry);

    // The block of ones is recorded as the dry history, then cleared so the processed signal is
    // zero; after the crossfade, each sample is the mix value itself.
    juce::AudioBuffer<float> block (1, 2048);
    block.clear();
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (0, i, 1.0f);
    const int start = bypasser.record (block);
    block.clear();
    bypasser.crossfade (block, start, 0, towardsDry);

    const float target = towardsDry ? 1.0f : 0.0f;
    // Returns the count of samples up to and including the first that equals the end value
    // exactly, or -1 if 2048 samples are not enough.
    for (int i = 0; i < block.getNumSamples(); ++i)
        if (block.getSample (0, i) == target)
            return i + 1;
    return -1;
}
} // namespace

TEST (BlockFrame, FadeLengthFollowsTheEightMillisecondStep)
{
    struct Case
    {
        double rate;
        int samples;
    };
    // The expected counts track 8 ms at each rate, e.g. 48000 × 0.008 = 384 and 44100 × 0.008 =
    // 352.8; both directions must take the same number of samples.
    for (const auto& c : { Case{ 44100.0, 353 }, Case{ 48000.0, 384 }, Case{ 96000.0, 769 } })
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (samplesToFullFade (c.rate, true), c.samples);
        EXPECT_EQ (samplesToFullFade (c.rate, false), c.samples);
    }
}

TEST (BlockFrame, BypassFadesToTheInputDelayedByTheReportedLatencyAndStopsTheEngine)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    // Read after prepareToPlay, which sets the latency from the rate.
    const int latency = p.getLatencySamples();

    const auto in = orvo::test::noise (48000, 0.25f, 7);
    // One second of noise fills the dry history, so after the switch the delayed input reaches
    // back into this first run.
    const auto first = run (p, { in, in }, 256);
    (void) first;

    setParam (p, ParamIds::bypass, 1.0f);
    const auto in2 = orvo::test::noise (4096, 0.25f, 8);
    const auto out = run (p, { in2, in2 }, 256);

    // The fade lasts 384 samples; every sample after it is the input delayed
    // by exactly the latency (the history spans both runs).
    auto dryAt = [&] (int i)
    {
        // j indexes the two runs laid end to end; with latency 100 at i = 50, j = 48000 + 50 - 100
        // = 47950, which still falls in the first run.
        const int j = (int) in.size() + i - latency;
        return j >= (int) in.size() ? in2[(size_t) (j - (int) in.size())] : in[(size_t) j];
    };
    // Starts at 384 because the fade at 48 kHz covers samples 0 to 383.
    for (int i = 384; i < (int) in2.size(); ++i)
        ASSERT_EQ (out[0][(size_t) i], dryAt (i)) << "sample " << i;

    // Fully dry: the engine is no longer run and the feed stands still.
    const int before = p.getMeters().snapshot().blocksProcessed;
    run (p, { in2, in2 }, 256);
    EXPECT_EQ (p.getMeters().snapshot().blocksProcessed, before);
}

TEST (BlockFrame, BypassedOutputIsTheInputDelayedByExactlyTheLatency)
{
    // Latencies from none to 32768 samples are set directly after prepare, so the dry delay is
    // checked for lengths far beyond a block.
    for (int latency : { 0, 1, 1000, 32768 })
    {
        SCOPED_TRACE (latency);
        OrvoAudioProcessor p;
        setParam (p, ParamIds::bypass, 1.0f);
        p.prepareToPlay (48000.0, 512);
        p.setLatencySamples (latency);

        // Prepared while bypassed: dry from the first block, no fade-in.
        const auto in = orvo::test::impulse (latency + 2048, 0);
        const auto out = run (p, { in, in }, 512);
        for (int i = 0; i < (int) in.size(); ++i)
            ASSERT_EQ (out[1][(size_t) i], i == latency ? 1.0f : 0.0f) << "sample " << i;
    }
}

TEST (BlockFrame, BypassStaysExactForBlocksLongerThanTheHistory)
{
    // Offline hosts send blocks beyond the 65536-sample history; every dry
    // sample must still be the input from exactly the latency before.
    const int blocks[] = { 65536, 100000 };
    // 165536 samples in two blocks: the first exactly the history length, the second longer than
    // it.
    const int total = blocks[0] + blocks[1];
    const auto in = orvo::test::noise (total, 0.5f, 21);

    for (bool alreadyDry : { true, false })
    {
        SCOPED_TRACE (alreadyDry ? "prepared bypassed" : "switched on before the long blocks");
        OrvoAudioProcessor p;
        setParam (p, ParamIds::bypass, alreadyDry ? 1.0f : 0.0f);
        p.prepareToPlay (48000.0, 512);
        // Latency is taken from prepare; bypass is then set to 1 in both cases, which for the
        // second case starts a fade.
        const int latency = p.getLatencySamples();
        setParam (p, ParamIds::bypass, 1.0f);

        std::vector<float> out;
        // Each block goes through run as a single block of its own size, so processBlock receives
        // 65536 and then 100000 samples at once.
        for (int start = 0, b = 0; b < 2; start += blocks[b], ++b)
        {
            const std::vector<float> block (in.begin() + start, in.begin() + start + blocks[b]);
            const auto processed = run (p, { block, block }, blocks[b]);
            out.insert (out.end(), processed[1].begin(), processed[1].end());
        }

        // When bypass is switched on just before the long blocks, the first 384 samples at 48 kHz
        // belong to the fade and are not compared.
        const int fade = alreadyDry ? 0 : 384;
        int wrong = 0;
        // Mismatches are counted rather than asserted one by one, so a failure reports how many of
        // the 165536 samples differ.
        for (int i = fade; i < total; ++i)
            wrong += out[(size_t) i] == delayedInput (in, i, latency) ? 0 : 1;
        EXPECT_EQ (wrong, 0);
    }
}

TEST (BlockFrame, SwitchingBackFadesToProcessedOverTheSameLength)
{
    OrvoAudioProcessor p;
    // Prepared while bypassed, so the mix starts at 1 and stays there through the 1024 samples.
    setParam (p, ParamIds::bypass, 1.0f);
    p.prepareToPlay (48000.0, 128);
    run (p, { orvo::test::noise (1024, 0.1f, 3) }, 128);
    EXPECT_EQ (p.getEngine().getBypasser().getMix(), 1.0f);

    setParam (p, ParamIds::bypass, 0.0f);
    // 383 samples leave the 384-sample fade one short, so the mix is still above 0; the single
    // sample after it completes the fade.
    run (p, { orvo::test::constant (383, 0.0f) }, 383);
    EXPECT_GT (p.getEngine().getBypasser().getMix(), 0.0f);
    run (p, { orvo::test::constant (1, 0.0f) }, 1);
    EXPECT_EQ (p.getEngine().getBypasser().getMix(), 0.0f);
}

TEST (BlockFrame, EmptyBlockCallsTheEngineAndChangesNothingElse)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    setParam (p, ParamIds::bypass, 1.0f);
    // Two channels and zero samples.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    const int before = p.getMeters().snapshot().blocksProcessed;
    p.processBlock (empty, midi);
    // The engine still runs once for the empty block, but the mix does not move even though bypass
    // was just turned on.
    EXPECT_EQ (p.getMeters().snapshot().blocksProcessed, before + 1);
    EXPECT_EQ (p.getEngine().getBypasser().getMix(), 0.0f) << "no fade step without samples";
}

TEST (BlockFrame, LongBlockGrowsTheDeltaBuffersAndIsProcessed)
{
    OrvoAudioProcessor p;
    // Prepared for 512-sample blocks, then given one 10000-sample block, so the delta stage has to
    // grow its aligned buffers beyond what prepare sized.
    p.prepareToPlay (48000.0, 512);
    setParam (p, ParamIds::delta, 1.0f);
    const int latency = p.getLatencySamples();

    const auto in = orvo::test::noise (10000, 0.2f, 11);
    // A second processor without delta, fed the same input, supplies the processed output that the
    // delta output is measured against.
    OrvoAudioProcessor reference;
    reference.prepareToPlay (48000.0, 512);
    const auto processed = run (reference, { in, in }, 10000);

    const auto out = run (p, { in, in }, 10000);
    EXPECT_GE (p.getEngine().getDeltaStage().getAlignedCapacity(), 10000);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (out[0][(size_t) i], delayedInput (in, i, latency) - processed[0][(size_t) i]) << i;
}

TEST (BlockFrame, DeltaIsTheDelayedInputMinusTheProcessedOutputAtEveryRate)
{
    // At 768 kHz the latency passes 8192 samples: the delta history has to
    // be sized for it.
    for (double rate : { 48000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        // At 768 kHz, 24000 samples cover only a short time, but that is still enough to exceed an
        // 8192-sample latency.
        const auto in = orvo::test::musicLike (rate, 24000, 0.9f);
        OrvoAudioProcessor plain, delta;
        for (auto* p : { &plain, &delta })
            p->prepareToPlay (rate, 480);
        setParam (delta, ParamIds::delta, 1.0f);
        // The same threshold is set on both, so the two processors differ only in the delta
        // switch.
        setParam (plain, ParamIds::threshold, -6.0f);
        setParam (delta, ParamIds::threshold, -6.0f);

        const auto processed = run (plain, { in, in }, 480);
        const auto out = run (delta, { in, in }, 480);
        const int latency = delta.getLatencySamples();
        // The latency passes 8192 only at the higher rate, so that case exercises the larger delta
        // history.
        EXPECT_EQ (latency > 8192, rate > 96000.0);
        int wrong = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) in.size(); ++i)
                wrong +=
                    out[(size_t) ch][(size_t) i] == delayedInput (in, i, latency) - processed[(size_t) ch][(size_t) i]
                        ? 0
                        : 1;
        EXPECT_EQ (wrong, 0);
    }
}

TEST (BlockFrame, MonoBuffersRecordAndFadeChannelZeroOnly)
{
    OrvoAudioProcessor p;
    // Mono in and mono out; the layout must be accepted before prepare so that buffers are sized
    // for one channel.
    ASSERT_TRUE (p.setBusesLayout (
        juce::AudioProcessor::BusesLayout{ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    setParam (p, ParamIds::bypass, 1.0f);
    p.prepareToPlay (44100.0, 64);
    // Latency 10 and an impulse at sample 3 put the single 1 at sample 13.
    p.setLatencySamples (10);

    const auto in = orvo::test::impulse (256, 3);
    const auto out = run (p, { in }, 64);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (out[0][(size_t) i], i == 13 ? 1.0f : 0.0f) << i;
}

TEST (BlockFrame, BeforePrepareTheDeltaStageIsInactiveAndFadesUse48k)
{
    OrvoAudioProcessor p;
    // Without prepareToPlay the delta stage reports itself unprepared.
    EXPECT_FALSE (p.getEngine().getDeltaStage().isPrepared());
    setParam (p, ParamIds::delta, 1.0f);
    setParam (p, ParamIds::bypass, 1.0f);

    // No prepare: a 384-sample block completes the fade only if the unprepared fade uses 48 kHz,
    // since 48000 × 0.008 = 384.
    const auto in = orvo::test::constant (384, 0.5f);
    const auto out = run (p, { in }, 384);
    // Delta inactive: the processed signal is the input (pass-through before
    // preparation) and the fade reaches fully dry on the 384th sample.
    EXPECT_EQ (p.getEngine().getBypasser().getMix(), 1.0f);
    EXPECT_FLOAT_EQ (out[0][383], 0.5f);
}
