#include "engine/Clipper.h"

#include "engine/Decibels.h"
#include "engine/WideKernels.h"

#include <algorithm>

namespace orvo
{
namespace
{
// Two half-band stages, the first (nearest the audio band) the steeper one.
struct HalfBandStage
{
    float transitionUp, stopBandUpDb, transitionDown, stopBandDownDb;
};

constexpr std::array<HalfBandStage, 2> halfBandStages{ {
    { 0.05f, -90.0f, 0.06f, -75.0f },
    { 0.10f, -80.0f, 0.12f, -65.0f },
} };

constexpr double mixFadeSeconds = 0.0004;
constexpr float mixOnThreshold = 0.001f;
// Below this distance, or once a step no longer moves it, the fade has
// arrived: the mix takes its target exactly, so that an idle clipper passes
// its delayed input bit for bit and a settled one skips the fade. Near 1 a
// float one-pole stalls about 2^-25 / coefficient short (over 1e-6 above
// about 83 kHz), so the distance alone is not enough.
constexpr float mixSnap = 1.0e-6f;
// The dry ring keeps a few samples beyond the latency.
constexpr int dryRingHeadroom = 8;
// The integer-latency all-pass reads up to two samples back.
constexpr int fractionalDelayReach = 2;
// Extra priming for the all-pass, whose memory is infinite but shrinks by
// |a| <= 0.236 a sample (its delay lies in 0.618 ... 1.618 samples): after
// this many its start-up error is below 0.236^64 ~ 1e-40 of the signal,
// under the smallest normal float.
constexpr int allPassSettling = 64;
constexpr float minimumClipLevel = 1.0e-6f;

// How many base-rate input samples the half-band FIRs remember: each stage's
// up and down filter orders, counted at that stage's rate.
int halfBandMemory()
{
    double span = 0.0;
    int factor = 1;
    for (const auto& stage : halfBandStages)
    {
        factor *= 2;
        const auto up = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (stage.transitionUp,
                                                                                                  stage.stopBandUpDb);
        const auto down =
            juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (stage.transitionDown,
                                                                                      stage.stopBandDownDb);
        span += (double) (up->getFilterOrder() + down->getFilterOrder()) / factor;
    }
    return (int) std::ceil (span);
}

int nextPowerOfTwoAtLeast (int n)
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// Clips one oversampled channel in place and returns its peak (after a NaN,
// which would stay in the integer-latency all-pass for good, is replaced by
// silence; that is gone once the filters have passed it). Both curves are
// the identity below their bend, so a run of samples that stays below it is
// left as it is: rounding is monotonic, so a run bends exactly when its
// largest magnitude does. Element-wise throughout: any vector width gives
// the same samples.
template <int width>
ORVO_ALWAYS_INLINE float clipChannelWith (float* x, int length, bool hard, float level, SoftCurve curve) noexcept
{
    using Vec = typename FloatVector<width>::type;
    using Bits = typename FloatVector<width>::bits;
    constexpr int run = 32;
    constexpr int vectors = run / width;
    const Bits magnitude = Bits{} + 0x7fffffff;
    const auto bends = [&] (float m) { return hard ? m > level : curve.bends (m); };

    float peak = 0.0f;
    int i = 0;
    for (; i + run <= length; i += run)
    {
        // With no NaN left, the order the maxima are taken in does not matter.
        Vec largest{};
        for (int k = 0; k < vectors; ++k)
        {
            Vec v;
            std::memcpy (&v, x + i + k * width, sizeof (Vec));
            v = v == v ? v : Vec{};
            std::memcpy (x + i + k * width, &v, sizeof (Vec));
            const Vec a = (Vec) ((Bits) v & magnitude);
            largest = largest < a ? a : largest;
        }
        float runPeak = largest[0];
        for (int k = 1; k < width; ++k)
            runPeak = std::max (runPeak, largest[k]);
        peak = std::max (peak, runPeak);

        if (! bends (runPeak))
            continue;
        if (hard)
            for (int j = i; j < i + run; ++j)
                x[j] = hardClip (x[j], level);
        else
            for (int j = i; j < i + run; ++j)
                x[j] = curve (x[j]);
    }

    for (; i < length; ++i)
    {
        x[i] = selectBits (x[i] == x[i], x[i], 0.0f);
        peak = std::max (peak, std::abs (x[i]));
        x[i] = hard ? hardClip (x[i], level) : curve (x[i]);
    }
    return peak;
}

#if ORVO_WIDE_KERNELS
// No fused multiply-add: the curve rounds exactly as in the baseline build.
__attribute__ ((target ("avx2"))) float
    clipChannelWide (float* x, int length, bool hard, float level, SoftCurve curve) noexcept
{
    return clipChannelWith<8> (x, length, hard, level, curve);
}

__attribute__ ((target ("avx512f"), optimize ("fp-contract=off"))) float
    clipChannelWidest (float* x, int length, bool hard, float level, SoftCurve curve) noexcept
{
    return clipChannelWith<16> (x, length, hard, level, curve);
}
#endif

float clipChannel (float* x, int length, bool hard, float level, SoftCurve curve) noexcept
{
#if ORVO_WIDE_KERNELS
    if (hasWidestVectors())
        return clipChannelWidest (x, length, hard, level, curve);
    if (hasWideVectors())
        return clipChannelWide (x, length, hard, level, curve);
#endif
    return clipChannelWith<4> (x, length, hard, level, curve);
}
} // namespace

void Clipper::prepare (double sampleRate, int blockSize)
{
    preparedBlockSize = std::max (1, blockSize);

    // Sample for sample what juce::dsp::Oversampling does with these stages
    // and integer latency, at a fraction of the cost.
    oversampler = std::make_unique<HalfBandOversampler> (maxChannels);
    for (const auto& stage : halfBandStages)
        oversampler->addOversamplingStage (stage.transitionUp,
                                           stage.stopBandUpDb,
                                           stage.transitionDown,
                                           stage.stopBandDownDb);
    oversampler->initProcessing (preparedBlockSize);
    jassert ((int) oversampler->getOversamplingFactor() == oversamplingFactor);

    latency = (int) std::lround (oversampler->getLatencyInSamples());

    // The dry ring doubles as the input history that primes the filters.
    // The FIRs are linear phase: half their memory is their latency.
    jassert (halfBandMemory() <= 2 * latency);
    primeLength = halfBandMemory() + fractionalDelayReach + allPassSettling;
    dryRingSize = nextPowerOfTwoAtLeast (std::max (latency + dryRingHeadroom, primeLength));
    for (auto& ring : dryRings)
        ring.assign ((size_t) dryRingSize, 0.0f);
    dryBuffer.setSize (maxChannels, preparedBlockSize);
    dryBuffer.clear();
    scratchChannel.assign ((size_t) preparedBlockSize, 0.0f);
    mixRamp.assign ((size_t) preparedBlockSize, 0.0f);
    // One shape per chunk at most, and every chunk has a sample: the window
    // holds at most primeLength starts and the shape in force before them.
    shapes.assign ((size_t) nextPowerOfTwoAtLeast (primeLength + 1), Shape{});

    mixCoefficient = (float) (1.0 - std::exp (-1.0 / (mixFadeSeconds * sampleRate)));
    reset();
}

void Clipper::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();
    for (auto& ring : dryRings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    dryPos = 0;
    filtersIdle = false;
    newestShape = -1;
    samplesIn = 0;
    mix = 0.0f;
    reductionDb = 0.0f;
}

void Clipper::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (oversampler == nullptr || numSamples <= 0)
        return;

    const int n = juce::jlimit (0, maxChannels, numChannels);

    // Longer blocks than prepared are cut rather than overrun the buffers.
    float deepest = 0.0f;
    for (int offset = 0; offset < numSamples; offset += preparedBlockSize)
    {
        std::array<float*, maxChannels> chunk{};
        for (int c = 0; c < n; ++c)
            chunk[(size_t) c] = channels[c] + offset;

        processChunk (chunk.data(), n, std::min (preparedBlockSize, numSamples - offset));
        deepest = std::min (deepest, reductionDb);
    }
    reductionDb = deepest;
}

void Clipper::delayThroughRing (int channel, const float* in, float* out, int numSamples) noexcept
{
    // In pieces short enough that writing a piece never overwrites a sample
    // that the same piece still has to read; `out` may be `in`.
    auto* ring = dryRings[(size_t) channel].data();
    const int mask = dryRingSize - 1;
    const int piece = dryRingSize - latency;

    const auto copyIntoRing = [&] (const float* source, int position, int length)
    {
        const int first = std::min (length, dryRingSize - position);
        std::copy (source, source + first, ring + position);
        std::copy (source + first, source + length, ring);
    };
    const auto copyFromRing = [&] (float* destination, int position, int length)
    {
        const int first = std::min (length, dryRingSize - position);
        std::copy (ring + position, ring + position + first, destination);
        std::copy (ring, ring + (length - first), destination + first);
    };

    for (int done = 0; done < numSamples; done += piece)
    {
        const int length = std::min (piece, numSamples - done);
        copyIntoRing (in + done, (dryPos + done) & mask, length);
        copyFromRing (out + done, (dryPos + done - latency + dryRingSize) & mask, length);
    }
}

void Clipper::passDelayedInput (float* const* channels, int n, int numSamples) noexcept
{
    for (int c = 0; c < n; ++c)
        delayThroughRing (c, channels[c], channels[c], numSamples);
    dryPos = (dryPos + numSamples) & (dryRingSize - 1);
}

Clipper::Shape Clipper::currentShape() const noexcept
{
    return { samplesIn, std::max (clipLevel, minimumClipLevel), knee, hard };
}

void Clipper::noteShape (int numSamples) noexcept
{
    const auto shape = currentShape();
    if (newestShape < 0)
    {
        // Nothing came before: the first shape stands for the silence.
        std::fill (shapes.begin(), shapes.end(), shape);
        newestShape = 0;
    }

    const auto& newest = shapes[(size_t) newestShape];
    if (newest.level != shape.level || newest.knee != shape.knee || newest.hard != shape.hard)
    {
        newestShape = (newestShape + 1) & ((int) shapes.size() - 1);
        shapes[(size_t) newestShape] = shape;
    }
    samplesIn += numSamples;
}

void Clipper::primeOversampler (int n) noexcept
{
    // Replays the input the filters missed (zeros before the last reset, as
    // the ring was cleared with them), each sample clipped with the shape it
    // arrived under, and drops the output.
    oversampler->reset();
    const int mask = dryRingSize - 1;
    const int shapeMask = (int) shapes.size() - 1;
    const std::int64_t first = samplesIn - primeLength;

    // From the oldest shape on: the ring holds more shapes than the window
    // has starts, so the oldest covers its first sample (or the silence
    // before anything arrived).
    int shapeIndex = (newestShape + 1) & shapeMask;

    for (int done = 0; done < primeLength;)
    {
        const std::int64_t at = first + done;
        int next = (shapeIndex + 1) & shapeMask;
        while (shapeIndex != newestShape && shapes[(size_t) next].from <= at)
        {
            shapeIndex = next;
            next = (shapeIndex + 1) & shapeMask;
        }
        const auto& shape = shapes[(size_t) shapeIndex];
        const std::int64_t shapeEnd = shapeIndex != newestShape ? shapes[(size_t) next].from : samplesIn;
        const int length = (int) std::min<std::int64_t> ({ preparedBlockSize, primeLength - done, shapeEnd - at });
        const int start = dryPos - primeLength + done + dryRingSize;
        std::array<float*, maxChannels> pointers{};
        for (int c = 0; c < maxChannels; ++c)
        {
            auto* history = dryBuffer.getWritePointer (c);
            pointers[(size_t) c] = history;
            if (c >= n)
            {
                // A mono clipper's second channel has only ever seen silence.
                std::fill (history, history + length, 0.0f);
                continue;
            }
            const auto* ring = dryRings[(size_t) c].data();
            for (int i = 0; i < length; ++i)
                history[i] = ring[(start + i) & mask];
        }

        juce::dsp::AudioBlock<float> block (pointers.data(), (size_t) maxChannels, (size_t) length);
        const auto upsampled = oversampler->processSamplesUp (block);
        clipOversampled (upsampled, n, shape);
        oversampler->processSamplesDown (block);
        done += length;
    }
}

void Clipper::processChunk (float* const* channels, int n, int numSamples) noexcept
{
    const bool on = mixTarget > mixOnThreshold;
    if (! on && mix == 0.0f && restsWhileOff)
    {
        // Settled off: the output is the delayed input exactly, so the
        // filters and the clipping can rest.
        noteShape (numSamples);
        passDelayedInput (channels, n, numSamples);
        filtersIdle = true;
        reductionDb = 0.0f;
        return;
    }

    if (filtersIdle && n > 0)
    {
        primeOversampler (n);
        filtersIdle = false;
    }
    const auto shape = currentShape();
    noteShape (numSamples);

    for (int c = 0; c < n; ++c)
        delayThroughRing (c, channels[c], dryBuffer.getWritePointer (c), numSamples);
    dryPos = (dryPos + numSamples) & (dryRingSize - 1);

    const float mixAtStart = mix;
    float smallestGain = 1.0f;

    if (n > 0)
    {
        // The oversampler always runs both channels; a mono call feeds it silence.
        std::array<float*, maxChannels> pointers{ channels[0], nullptr };
        if (n > 1)
        {
            pointers[1] = channels[1];
        }
        else
        {
            std::fill (scratchChannel.begin(), scratchChannel.begin() + numSamples, 0.0f);
            pointers[1] = scratchChannel.data();
        }

        juce::dsp::AudioBlock<float> block (pointers.data(), (size_t) maxChannels, (size_t) numSamples);
        const auto upsampled = oversampler->processSamplesUp (block);
        smallestGain = clipOversampled (upsampled, n, shape);
        oversampler->processSamplesDown (block);
    }

    reductionDb = on ? levelToDb (smallestGain) * mixAtStart : 0.0f;

    // The fade runs first, so that the mixing below is a plain loop per channel.
    const float target = on ? 1.0f : 0.0f;
    auto* ramp = mixRamp.data();
    if (mix == target)
    {
        std::fill (ramp, ramp + numSamples, mix);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float next = mix + (target - mix) * mixCoefficient;
            mix = next == mix || std::abs (target - next) < mixSnap ? target : next;
            ramp[i] = mix;
        }
    }

    for (int c = 0; c < n; ++c)
    {
        auto* wet = channels[c];
        const auto* dry = dryBuffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            wet[i] = dry[i] + (wet[i] - dry[i]) * ramp[i];
    }
}

float Clipper::clipOversampled (const juce::dsp::AudioBlock<float>& block, int n, const Shape& shape) noexcept
{
    const int length = (int) block.getNumSamples();
    const float level = shape.level;
    const SoftCurve curve (level, shape.knee);
    float peak = 0.0f;

    for (int c = 0; c < n; ++c)
        peak = std::max (peak, clipChannel (block.getChannelPointer ((size_t) c), length, shape.hard, level, curve));

    // Both curves take proportionally more off louder samples, so the
    // smallest gain of the block is the one applied to its peak.
    const float clipped = shape.hard ? hardClip (peak, level) : curve (peak);
    return peak > 0.0f ? std::min (1.0f, clipped / peak) : 1.0f;
}
} // namespace orvo
