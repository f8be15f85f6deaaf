/*
 * Runs the audio path and publishes meter values. Each host block has its non-finite samples
 * silenced and is then cut into sub-blocks no longer than chunkLength that end on metering ticks.
 * Each sub-block passes through the enhancer, the drive gain, the clipper, the threshold and match
 * gains, the limiter chain and the loudness meter, in that order. Parameters are read once per
 * block, and the three gains glide toward their new targets. prepareEngine must run first: until
 * it has set chunkLength, processCore only counts blocks. Each finished tick writes peaks and
 * reductions into history rings and holds, which the editor reads.
 */
#include "processor/PluginProcessor.h"

#include "engine/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
// The floor for chunkLength, which is the longest sub-block and the size the chain and clipper are
// prepared for.
constexpr int minChunkLength = 4096;
// A metering tick is 10 ms long, 480 samples at 48 kHz.
constexpr double tickSeconds = 0.01;
// Gain changes glide over 10 ms; at 44.1 kHz that is floor(441.0) = 441 samples.
constexpr double rampSeconds = 0.01;
constexpr float switchOn = 0.5f;
// A drive above 0.05 dB turns the clipper's mix fully on; at or below it, the clipper is mixed
// out.
constexpr float clipActiveDb = 0.05f;
constexpr float driveKnee = 0.7f;
constexpr float driveClipLevel = 1.0f; // 0 dBFS
constexpr float percent = 0.01f;

// A host can set a NaN, which JUCE stores as it is; the engine gets the
// parameter's default instead.
float load (const std::atomic<float>* value, float fallback) noexcept
{
    const float v = value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    // Both a null pointer and a NaN or infinite value give the fallback.
    return std::isfinite (v) ? v : fallback;
}

// Largest |sample|; eight running maxima, kept in two vectors of four
// because the compiler leaves the plain loop scalar. Each lane does what
// std::max (partial, std::abs (x)) does.
float peakOf (const float* data, int length) noexcept
{
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef std::int32_t Bits __attribute__ ((vector_size (16)));
    constexpr int lanes = 8;
    // Clearing the sign bit of a float's bits gives its absolute value, so no per-lane abs call is
    // needed.
    constexpr std::int32_t magnitudeBits = 0x7fffffff;
    const Bits magnitudeMask = { magnitudeBits, magnitudeBits, magnitudeBits, magnitudeBits };

    Vec low{}, high{};
    int i = 0;
    for (; i + lanes <= length; i += lanes)
    {
        Bits a, b;
        std::memcpy (&a, data + i, sizeof (Bits));
        // The second vector takes the four samples after the first, so each pass covers eight
        // samples.
        std::memcpy (&b, data + i + lanes / 2, sizeof (Bits));
        const Vec x = (Vec) (a & magnitudeMask), y = (Vec) (b & magnitudeMask);
        // A NaN sample fails the comparison and leaves the lane as it was, as std::max does.
        low = low < x ? x : low;
        high = high < y ? y : high;
    }

    const float partial[lanes] = { low[0], low[1], low[2], low[3], high[0], high[1], high[2], high[3] };

    float peak = 0.0f;
    // The tail covers what is left after the groups of eight: a length of 21 runs 16 samples
    // vectorised and 5 here.
    for (; i < length; ++i)
        peak = std::max (peak, std::abs (data[i]));
    for (float p : partial)
        peak = std::max (peak, p);
    return peak;
}

// Raises a published peak; the editor takes it with an exchange to 0. One
// read-modify-write, so that whatever lands between the comparison and the
// store, no peak is lost.
void raise (std::atomic<float>& value, float candidate) noexcept
{
    float current = value.load (std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads current, so the loop ends once the stored value is
    // at least the candidate or the store succeeds.
    while (candidate > current && ! value.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}

// Lowers a published reduction hold the same way.
void lower (std::atomic<float>& value, float candidate) noexcept
{
    float current = value.load (std::memory_order_relaxed);
    // The mirror of raise: the loop stops once the stored value is at or below the candidate.
    while (candidate < current && ! value.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}

// A NaN or infinity from the host would poison every filter and envelope
// behind it for good, so the engine sees silence in its place.
void replaceNonFinite (float* data, int length) noexcept
{
    constexpr std::uint32_t exponentMask = 0x7f800000u;
    for (int i = 0; i < length; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        // An exponent field of all ones marks an infinity or a NaN; the sample becomes 0 and
        // finite samples are kept.
        data[i] = (bits & exponentMask) == exponentMask ? 0.0f : data[i];
    }
}

// Multiplies every channel by a ramped gain and returns the peak after it.
float applyGain (float* const* channels, int numChannels, int numSamples, orvo::LinearRamp& ramp) noexcept
{
    float peak = 0.0f;
    // With a steady gain, each channel is scaled in one pass and its peak taken with the
    // vectorised peakOf.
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

    // While ramping, the loop runs sample by sample so the ramp advances once per sample and every
    // channel gets the same gain at each sample.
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
    float* const* channels, int numChannels, int numSamples, orvo::LinearRamp& first, orvo::LinearRamp& second) noexcept
{
    if (! first.isRamping() && ! second.isRamping())
    {
        orvo::LinearRamp product;
        // When both gains are steady, a zero-length ramp holding their product reuses the one-gain
        // fast path.
        product.reset (0, first.getTarget() * second.getTarget());
        return applyGain (channels, numChannels, numSamples, product);
    }

    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        // Both ramps advance every sample so neither falls behind the other.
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

void OrvoAudioProcessor::connectEngine()
{
    raw.threshold = parameters.getRawParameterValue (ParamIds::threshold);
    raw.split = parameters.getRawParameterValue (ParamIds::split);
    raw.bass = parameters.getRawParameterValue (ParamIds::bass);
    raw.match = parameters.getRawParameterValue (ParamIds::match);
    raw.clipDrive = parameters.getRawParameterValue (ParamIds::clipDrive);
    raw.clipMode = parameters.getRawParameterValue (ParamIds::clipMode);
    raw.attack = parameters.getRawParameterValue (ParamIds::attack);
    raw.release = parameters.getRawParameterValue (ParamIds::release);
    raw.autoRelease = parameters.getRawParameterValue (ParamIds::autoRelease);
    raw.ceiling = parameters.getRawParameterValue (ParamIds::ceiling);
    raw.bite = parameters.getRawParameterValue (ParamIds::bite);
    raw.mode = parameters.getRawParameterValue (ParamIds::mode);
    raw.lookahead = parameters.getRawParameterValue (ParamIds::lookahead);

    // The histories start at silence and the limiter reduction at 0 dB, so the editor draws
    // nothing until ticks arrive.
    for (auto* history : { &clipInHistory, &clipOutHistory, &limitInHistory, &outHistory })
        for (auto& point : *history)
            point.store (orvo::silenceDb, std::memory_order_relaxed);
    for (auto& point : limitGrHistory)
        point.store (0.0f, std::memory_order_relaxed);
}

OrvoAudioProcessor::BlockValues OrvoAudioProcessor::readBlockValues() const noexcept
{
    // Fallbacks are the parameters' defaults, for a tree that lacks an ID.
    BlockValues v{};
    v.thresholdDb = load (raw.threshold, 0.0f);
    v.clipDriveDb = load (raw.clipDrive, 0.0f);
    v.bitePercent = load (raw.bite, 0.0f);
    v.bass = load (raw.bass, 0.0f) * percent;
    // Switches count as on above 0.5; the fallbacks match each parameter's default.
    v.split = load (raw.split, 0.0f) > switchOn;
    v.match = load (raw.match, 1.0f) > switchOn;
    v.hardClip = load (raw.clipMode, 0.0f) > switchOn;
    v.limiter.attackMs = load (raw.attack, 15.0f);
    v.limiter.releaseMs = load (raw.release, 150.0f);
    v.limiter.autoRelease = load (raw.autoRelease, 1.0f) > switchOn;
    v.limiter.ceilingDb = load (raw.ceiling, -1.0f);
    v.limiter.lookaheadMs = load (raw.lookahead, 2.5f);
    // The mode is rounded to the nearest index: 1.6 gives 2.
    v.limiter.mode = (int) std::lround (load (raw.mode, 0.0f));
    return v;
}

// Settings for the chain and targets for the three smoothed gains.
void OrvoAudioProcessor::applyBlockValues (const BlockValues& v) noexcept
{
    chain.setSettings (orvo::makeLimiterSettings (v.limiter), v.split, v.bass);
    // The threshold is applied as a boost of its negation: a threshold of -6 dB lifts the signal
    // by about 1.995 times into the limiter.
    thresholdGain.setTarget (orvo::dbToGain (-v.thresholdDb));
    driveGain.setTarget (orvo::dbToGain (v.clipDriveDb));
    // With match on, the drive's gain is taken back after the clipper: a 6 dB drive gives a -6 dB
    // match gain.
    matchGain.setTarget (v.match ? orvo::dbToGain (-v.clipDriveDb) : 1.0f);
}

int OrvoAudioProcessor::prepareEngine (double sampleRate, int samplesPerBlock)
{
    engineRate = sampleRate;
    // For example, 512-sample host blocks give 4096, and 8192-sample blocks give 8192.
    chunkLength = std::max (samplesPerBlock, minChunkLength);

    chain.prepare (sampleRate, chunkLength);
    clipper.prepare (sampleRate, chunkLength);
    loudness.prepare (sampleRate);
    enhancer.prepare (sampleRate);
    resetEngine();

    // The clipper and the chain are in series, so their latencies add.
    return clipper.getLatency() + chain.getLatency();
}

void OrvoAudioProcessor::resetEngine() noexcept
{
    // A chunkLength of zero or less marks an engine that prepareEngine has not yet set up, so
    // there is nothing to reset.
    if (chunkLength <= 0)
        return;

    const auto values = readBlockValues();
    chain.setSettings (orvo::makeLimiterSettings (values.limiter), values.split, values.bass);
    chain.reset();
    clipper.reset();

    const int rampLength = (int) std::floor (rampSeconds * engineRate);
    // reset jumps each gain straight to its target, so no glide follows a reset.
    thresholdGain.reset (rampLength, orvo::dbToGain (-values.thresholdDb));
    driveGain.reset (rampLength, orvo::dbToGain (values.clipDriveDb));
    matchGain.reset (rampLength, values.match ? orvo::dbToGain (-values.clipDriveDb) : 1.0f);

    loudness.reset();
    enhancer.reset();
    prepareMetering (engineRate);
}

void OrvoAudioProcessor::prepareMetering (double sampleRate) noexcept
{
    // The histories and the holds carry on; the tick starts afresh.
    tick = {};
    // At least one sample, so a tiny rate still ends ticks; at 48 kHz the tick is 480 samples.
    tick.length = std::max (1, (int) std::lround (tickSeconds * sampleRate));
    outPeakMax = 0.0f;
    for (auto* peak : { &inPeakL, &inPeakR, &outPeakL, &outPeakR })
        peak->store (0.0f, std::memory_order_relaxed);
    outPeakMaxDb.store (orvo::silenceDb, std::memory_order_relaxed);
}

void OrvoAudioProcessor::processCore (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = juce::jmin (getMainBusNumInputChannels(), buffer.getNumChannels());
    if (n <= 0)
        return;
    // Channels beyond the first two pass through unprocessed.
    const int numChannels = juce::jmin (n, 2);
    const int numSamples = buffer.getNumSamples();

    // Not prepared yet: nothing to run the audio through.
    if (chunkLength <= 0)
    {
        // Blocks are counted even when nothing runs.
        blocksProcessed.fetch_add (1);
        return;
    }

    // exchange clears the request as it is read, so one request resets the loudness and the
    // running output maximum once.
    if (resetRequested.exchange (false))
    {
        loudness.reset();
        outPeakMax = 0.0f;
        outPeakMaxDb.store (orvo::silenceDb, std::memory_order_relaxed);
    }

    const auto values = readBlockValues();
    applyBlockValues (values);

    float* const* channels = buffer.getArrayOfWritePointers();
    for (int c = 0; c < numChannels; ++c)
        replaceNonFinite (channels[c], numSamples);

    for (int done = 0; done < numSamples;)
    {
        // Sub-blocks end on the metering ticks.
        const int length = std::min ({ tick.length - tick.samples, numSamples - done, chunkLength });
        // A mono block passes null as its second channel, and numChannels keeps it from being
        // read.
        float* sub[2] = { channels[0] + done, numChannels > 1 ? channels[1] + done : nullptr };
        processSubBlock (sub, numChannels, length, values);
        done += length;
    }

    blocksProcessed.fetch_add (1);
}

void OrvoAudioProcessor::processSubBlock (float* const* channels,
                                          int numChannels,
                                          int numSamples,
                                          const BlockValues& v) noexcept
{
    // The input peaks are taken before any processing.
    raise (inPeakL, peakOf (channels[0], numSamples));
    if (numChannels > 1)
        raise (inPeakR, peakOf (channels[1], numSamples));

    enhancer.process (channels, numChannels, numSamples, v.bitePercent);

    // The clipper's input peak is measured after the drive gain.
    tick.clipInPeak = std::max (tick.clipInPeak, applyGain (channels, numChannels, numSamples, driveGain));

    // The clipper's settings are written before every sub-block, so a drive change reaches it
    // within the same block.
    clipper.mixTarget = v.clipDriveDb > clipActiveDb ? 1.0f : 0.0f;
    clipper.clipLevel = driveClipLevel;
    clipper.hard = v.hardClip;
    clipper.knee = driveKnee;
    clipper.process (channels, numChannels, numSamples);
    // Reductions are negative dB, so min keeps the deepest reduction in the tick.
    tick.clipGr = std::min (tick.clipGr, clipper.getReductionDb());

    // The limiter's input peak is measured after the threshold and match gains.
    tick.limitInPeak =
        std::max (tick.limitInPeak, applyGain (channels, numChannels, numSamples, thresholdGain, matchGain));

    chain.process (channels, numChannels, numSamples);

    loudness.process (channels, numChannels, numSamples);

    const float outL = peakOf (channels[0], numSamples);
    const float outR = numChannels > 1 ? peakOf (channels[1], numSamples) : 0.0f;
    tick.outPeak = std::max ({ tick.outPeak, outL, outR });
    raise (outPeakL, outL);
    if (numChannels > 1)
        raise (outPeakR, outR);

    tick.limitGr = std::min (tick.limitGr, chain.getReductionDb());
    if (chain.isSplitOn())
    {
        tick.bassGr = std::min (tick.bassGr, chain.bassReductionDb.load (std::memory_order_relaxed));
        tick.restGr = std::min (tick.restGr, chain.restReductionDb.load (std::memory_order_relaxed));
    }
    else
    {
        // With split off, the bass and rest reductions count as 0 dB for the tick.
        tick.bassGr = std::min (tick.bassGr, 0.0f);
        tick.restGr = std::min (tick.restGr, 0.0f);
    }

    tick.samples += numSamples;
    // Sub-blocks never cross a tick's end, so samples reaches length exactly and the tick is
    // committed at that point.
    if (tick.samples >= tick.length)
        commitTick();
}

void OrvoAudioProcessor::commitTick() noexcept
{
    // The slot at historyIndex is written first, and the index moves on only after all five
    // histories hold this tick.
    const auto i = (std::size_t) historyIndex.load (std::memory_order_relaxed);
    const float clipInDb = orvo::levelToDb (tick.clipInPeak);

    clipInHistory[i].store (clipInDb, std::memory_order_relaxed);
    // The clipper output level is derived as its input plus its reduction: an input at -3 dBFS
    // with -1.5 dB of reduction gives -4.5.
    clipOutHistory[i].store (clipInDb + tick.clipGr, std::memory_order_relaxed);
    limitInHistory[i].store (orvo::levelToDb (tick.limitInPeak), std::memory_order_relaxed);
    outHistory[i].store (orvo::levelToDb (tick.outPeak), std::memory_order_relaxed);
    limitGrHistory[i].store (tick.limitGr, std::memory_order_relaxed);
    // The index wraps from historySize - 1 back to 0, so the oldest slot is overwritten next.
    historyIndex.store ((int) ((i + 1) % historySize), std::memory_order_relaxed);

    // outPeakMax keeps growing until a reset request or prepareMetering clears it.
    outPeakMax = std::max (outPeakMax, tick.outPeak);
    outPeakMaxDb.store (orvo::levelToDb (outPeakMax), std::memory_order_relaxed);

    lower (clipGrHold, tick.clipGr);
    lower (limitGrHold, tick.limitGr);
    lower (bassGrHold, tick.bassGr);
    lower (restGrHold, tick.restGr);

    const int length = tick.length;
    // The tick is cleared for the next one, but its length is kept because only prepareMetering
    // sets it.
    tick = {};
    tick.length = length;
}
