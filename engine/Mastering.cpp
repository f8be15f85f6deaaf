/*
 * Runs the signal chain for each host block. process splits the block into pieces the bypass
 * history can line up. processPiece records the dry input, then either writes the delayed dry
 * signal or runs processStep and crossfades. processStep lets the delta stage capture the buffer
 * before processChain and apply after it. processChain zeroes non-finite samples and cuts the
 * audio into sub-blocks that end on 10 ms metering ticks; each goes through the enhancer, drive
 * gain, clipper, threshold and match gains, limiter chain and loudness meter, gathering peaks and
 * reductions in `tick` until commitTick publishes them to the MeterFeed. Until prepare runs,
 * processChain only counts blocks.
 */
#include "engine/Mastering.h"

#include "engine/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvo
{
namespace
{
// Stages and sub-blocks are sized for at least this many samples even when the host promises
// smaller blocks.
constexpr int minChunkLength = 4096;
// One metering tick: 480 samples at 48 kHz, 441 at 44.1 kHz.
constexpr double tickSeconds = 0.01;
// Gain ramps last floor(0.01 * 48000) = 480 samples at 48 kHz.
constexpr double rampSeconds = 0.01;
constexpr float clipActiveDb = 0.05f;
constexpr float driveKnee = 0.7f;
constexpr float driveClipLevel = 1.0f; // 0 dBFS
// Turns a percent control into a fraction: 50 becomes 0.5.
constexpr float percent = 0.01f;

// Largest |sample|; eight running maxima, kept in two vectors of four
// because the compiler leaves the plain loop scalar. Each lane does what
// std::max (partial, std::abs (x)) does.
float peakOf (const float* data, int length) noexcept
{
    // GCC vector types: one 16-byte vector holds four floats or four 32-bit integers.
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef std::int32_t Bits __attribute__ ((vector_size (16)));
    constexpr int lanes = 8;
    constexpr std::int32_t magnitudeBits = 0x7fffffff;
    const Bits magnitudeMask = { magnitudeBits, magnitudeBits, magnitudeBits, magnitudeBits };

    Vec low{}, high{};
    int i = 0;
    for (; i + lanes <= length; i += lanes)
    {
        Bits a, b;
        // memcpy makes these loads valid whatever the alignment of `data`.
        std::memcpy (&a, data + i, sizeof (Bits));
        std::memcpy (&b, data + i + lanes / 2, sizeof (Bits));
        // Clearing the sign bit gives |x| in every lane without a branch; the cast between
        // same-size vectors reinterprets the bits as floats.
        const Vec x = (Vec) (a & magnitudeMask), y = (Vec) (b & magnitudeMask);
        low = low < x ? x : low;
        high = high < y ? y : high;
    }

    const float partial[lanes] = { low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3] };

    float peak = 0.0f;
    // The last length % 8 samples, too few for a pair of vectors, are done one at a time.
    for (; i < length; ++i)
        peak = std::max (peak, std::abs (data[i]));
    for (float p : partial)
        peak = std::max (peak, p);
    return peak;
}

// A NaN or infinity from the host would poison every filter and envelope
// behind it for good, so the engine sees silence in its place.
void replaceNonFinite (float* data, int length) noexcept
{
    // In IEEE single precision an all-ones exponent marks the infinities and every NaN, and
    // nothing else.
    constexpr std::uint32_t exponentMask = 0x7f800000u;
    for (int i = 0; i < length; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        data[i] = (bits & exponentMask) == exponentMask ? 0.0f : data[i];
    }
}

// Multiplies every channel by a ramped gain and returns the peak after it.
float applyGain (float* const* channels, int numChannels, int numSamples, LinearRamp& ramp) noexcept
{
    float peak = 0.0f;
    // A steady gain costs one multiply per sample, with the vector peak pass per channel.
    if (! ramp.isRamping())
    {
        const float g = ramp.getTarget();
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c];
            for (int i = 0; i < numSamples; ++i)
                x[i] *= g;
            peak = std::max (peak, peakOf (x, numSamples));
        }
        return peak;
    }

    // While ramping, the gain moves on once per sample frame and the same g goes to every channel,
    // so both channels stay in step.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = ramp.getNextValue();
        for (int c = 0; c < numChannels; ++c)
        {
            channels[c][i] *= g;
            peak = std::max (peak, std::abs (channels[c][i]));
        }
    }
    return peak;
}

// The same for the product of two ramped gains.
float applyGain (
    float* const* channels, int numChannels, int numSamples, LinearRamp& first, LinearRamp& second) noexcept
{
    if (! first.isRamping() && ! second.isRamping())
    {
        // A ramp of length 0 is never ramping, so the product of the two targets takes the steady
        // path.
        LinearRamp product;
        product.reset (0, first.getTarget() * second.getTarget());
        return applyGain (channels, numChannels, numSamples, product);
    }

    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        // A ramp that has arrived keeps returning its target, so one moving gain is enough to take
        // this path.
        const float g = first.getNextValue() * second.getNextValue();
        for (int c = 0; c < numChannels; ++c)
        {
            channels[c][i] *= g;
            peak = std::max (peak, std::abs (channels[c][i]));
        }
    }
    return peak;
}
} // namespace

int Mastering::prepare (double sampleRate, int maximumBlockSize)
{
    // NaN, infinity, zero or a negative rate falls back to 48 kHz.
    rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : defaultSampleRate;
    // With maximumBlockSize 512 the stages are still sized for 4096; a longer host block is cut
    // down by the sub-block loop in processChain.
    chunkLength = std::max (maximumBlockSize, minChunkLength);

    chain.prepare (rate, chunkLength);
    clipper.prepare (rate, chunkLength);
    loudness.prepare (rate);
    enhancer.prepare (rate);
    resetChain();
    latency = clipper.getLatency() + chain.getLatency();
    // The dry paths start aligned with the full latency; setDryDelay can change that later.
    dryDelay = latency;

    deltaStage.setOn (controls.delta);
    deltaStage.prepare (latency);
    bypasser.setOn (controls.bypass);
    bypasser.prepare (rate);
    return latency;
}

void Mastering::reset() noexcept
{
    deltaStage.reset();
    resetChain();
    bypasser.setOn (controls.bypass);
    bypasser.reset();
}

void Mastering::process (juce::AudioBuffer<float>& buffer, int numInputChannels, bool hostBypassed)
{
    bypasser.setOn (controls.bypass);
    deltaStage.setOn (controls.delta);
    // The bypass control and the host's bypass lead to the same fade.
    const bool bypassOn = bypasser.isOn() || hostBypassed;

    // A block with no samples or channels skips the bypass history and goes through processStep
    // and processChain.
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0)
    {
        processStep (buffer, numInputChannels);
        return;
    }

    // The dry history can line up only so many samples at once; a longer
    // block goes through in pieces of that size.
    const int numSamples = buffer.getNumSamples();
    const int longest = Bypasser::longestAlignedBlock (dryDelay);
    if (numSamples <= longest)
    {
        processPiece (buffer, numInputChannels, bypassOn);
        return;
    }

    for (int start = 0; start < numSamples; start += longest)
    {
        // This JUCE constructor refers to the caller's channel memory from `start` on, so each
        // piece is processed in place without a copy.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(),
                                        buffer.getNumChannels(),
                                        start,
                                        std::min (longest, numSamples - start));
        processPiece (piece, numInputChannels, bypassOn);
    }
}

void Mastering::processPiece (juce::AudioBuffer<float>& buffer, int numInputChannels, bool bypassOn)
{
    // The dry input is recorded before anything alters the buffer; the returned position goes on
    // to writeDry or crossfade.
    const int start = bypasser.record (buffer);

    if (bypassOn && bypasser.isFullyDry())
    {
        bypasser.writeDry (buffer, start, dryDelay);
        return;
    }

    processStep (buffer, numInputChannels);
    bypasser.crossfade (buffer, start, dryDelay, bypassOn);
}

void Mastering::processStep (juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0 || ! deltaStage.isPrepared())
    {
        processChain (buffer, numInputChannels);
        return;
    }

    // capture comes before the chain changes the buffer and apply after it, so the delta stage
    // gets both the input and the output.
    deltaStage.capture (buffer, dryDelay);
    processChain (buffer, numInputChannels);
    if (deltaStage.isOn())
        deltaStage.apply (buffer);
}

// Settings for the chain and targets for the three smoothed gains.
void Mastering::applyControls() noexcept
{
    // Called at the start of each processed block, so control changes land at block boundaries and
    // the gains ramp from wherever they stand.
    chain.setSettings (makeLimiterSettings (controls.limiter), controls.split, controls.bassPercent * percent);
    thresholdGain.setTarget (dbToGain (-controls.thresholdDb));
    driveGain.setTarget (dbToGain (controls.clipDriveDb));
    // With match on, the drive's own dB are taken back: a 6 dB drive gives -6 dB here.
    matchGain.setTarget (controls.match ? dbToGain (-controls.clipDriveDb) : 1.0f);
}

void Mastering::resetChain() noexcept
{
    if (chunkLength <= 0)
        return;

    chain.setSettings (makeLimiterSettings (controls.limiter), controls.split, controls.bassPercent * percent);
    chain.reset();
    clipper.reset();

    // The ramps jump to the current control values, so the gains start settled after a reset.
    const int rampLength = (int) std::floor (rampSeconds * rate);
    thresholdGain.reset (rampLength, dbToGain (-controls.thresholdDb));
    driveGain.reset (rampLength, dbToGain (controls.clipDriveDb));
    matchGain.reset (rampLength, controls.match ? dbToGain (-controls.clipDriveDb) : 1.0f);

    loudness.reset();
    // Publishes the cleared results so the meters show noValue at once.
    publishLoudness();
    enhancer.reset();
    prepareMetering();
}

void Mastering::prepareMetering() noexcept
{
    // The histories and the holds carry on; the tick starts afresh.
    tick = {};
    tick.length = std::max (1, (int) std::lround (tickSeconds * rate));
    outPeakMax = 0.0f;
    feed.clearPeaks();
}

void Mastering::publishLoudness() noexcept
{
    feed.setLoudness (loudness.momentaryLufs.load (std::memory_order_relaxed),
                      loudness.shortTermLufs.load (std::memory_order_relaxed),
                      loudness.integratedLufs.load (std::memory_order_relaxed));
}

void Mastering::processChain (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int n = std::min (numInputChannels, buffer.getNumChannels());
    if (n <= 0)
        return;
    const int numChannels = std::min (n, 2);
    const int numSamples = buffer.getNumSamples();

    // Not prepared yet: nothing to run the audio through.
    if (chunkLength <= 0)
    {
        feed.countBlock();
        return;
    }

    // A reset request clears only the loudness measurement and the running output maximum;
    // filters, gains and the tick carry on.
    if (feed.takeResetRequest())
    {
        loudness.reset();
        publishLoudness();
        outPeakMax = 0.0f;
        feed.setOutPeakMaxDb (silenceDb);
    }

    applyControls();

    float* const* channels = buffer.getArrayOfWritePointers();
    for (int c = 0; c < numChannels; ++c)
        replaceNonFinite (channels[c], numSamples);

    // Example at 48 kHz with 300 samples already in the tick: the first sub-block is 180 samples,
    // then whole 480-sample ticks follow while samples last, each capped at chunkLength.
    for (int done = 0; done < numSamples;)
    {
        // Sub-blocks end on the metering ticks.
        const int length = std::min ({ tick.length - tick.samples, numSamples - done, chunkLength });
        // In mono the second pointer is null.
        float* sub[2] = { channels[0] + done, numChannels > 1 ? channels[1] + done : nullptr };
        processSubBlock (sub, numChannels, length);
        done += length;
    }

    feed.countBlock();
}

void Mastering::processSubBlock (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Input peaks are taken before the enhancer and every gain.
    feed.raiseInputPeaks (peakOf (channels[0], numSamples), numChannels > 1 ? peakOf (channels[1], numSamples) : 0.0f);

    enhancer.process (channels, numChannels, numSamples, controls.bitePercent);

    tick.clipInPeak = std::max (tick.clipInPeak, applyGain (channels, numChannels, numSamples, driveGain));

    // The clipper's settings are rewritten every sub-block; mixTarget is 1 only while the drive
    // exceeds 0.05 dB.
    clipper.mixTarget = controls.clipDriveDb > clipActiveDb ? 1.0f : 0.0f;
    clipper.clipLevel = driveClipLevel;
    clipper.hard = controls.clipType == ClipType::hard;
    clipper.knee = driveKnee;
    clipper.process (channels, numChannels, numSamples);
    // The tick's reductions start at 0 and min keeps the deepest seen in it.
    tick.clipGr = std::min (tick.clipGr, clipper.getReductionDb());

    // Threshold and match gains go in as one product ahead of the chain.
    tick.limitInPeak =
        std::max (tick.limitInPeak, applyGain (channels, numChannels, numSamples, thresholdGain, matchGain));

    chain.process (channels, numChannels, numSamples);

    // Loudness is measured on the final output, after the chain.
    loudness.process (channels, numChannels, numSamples);
    publishLoudness();

    const float outL = peakOf (channels[0], numSamples);
    const float outR = numChannels > 1 ? peakOf (channels[1], numSamples) : 0.0f;
    tick.outPeak = std::max ({ tick.outPeak, outL, outR });
    feed.raiseOutputPeaks (outL, outR);

    tick.limitGr = std::min (tick.limitGr, chain.getReductionDb());
    // Without the split, bass and rest report 0 for this tick.
    if (chain.isSplitOn())
    {
        tick.bassGr = std::min (tick.bassGr, chain.bassReductionDb.load (std::memory_order_relaxed));
        tick.restGr = std::min (tick.restGr, chain.restReductionDb.load (std::memory_order_relaxed));
    }
    else
    {
        tick.bassGr = std::min (tick.bassGr, 0.0f);
        tick.restGr = std::min (tick.restGr, 0.0f);
    }

    // Sub-blocks never cross a tick boundary, so a tick closes exactly on its length.
    tick.samples += numSamples;
    if (tick.samples >= tick.length)
        commitTick();
}

void Mastering::commitTick() noexcept
{
    const float clipInDb = levelToDb (tick.clipInPeak);
    HistoryPoint point;
    point.clipInDb = clipInDb;
    // The clipper's output level is taken as its input peak plus the tick's deepest reduction: -1
    // dB in with -3 dB of reduction gives -4 dB.
    point.clipOutDb = clipInDb + tick.clipGr;
    point.limitInDb = levelToDb (tick.limitInPeak);
    point.outDb = levelToDb (tick.outPeak);
    point.limitGrDb = tick.limitGr;
    feed.pushHistory (point);

    // Highest output peak since the last reset or reset request.
    outPeakMax = std::max (outPeakMax, tick.outPeak);
    feed.setOutPeakMaxDb (levelToDb (outPeakMax));
    feed.lowerHolds (tick.clipGr, tick.limitGr, tick.bassGr, tick.restGr);

    const int length = tick.length;
    // Every gathered value starts afresh, but the tick length, set from the rate, carries over.
    tick = {};
    tick.length = length;
}
} // namespace orvo
