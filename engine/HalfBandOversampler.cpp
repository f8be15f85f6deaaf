#include "engine/HalfBandOversampler.h"

#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if ORVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace orvo
{
namespace
{
constexpr int lanes = 32;                    // outputs computed together: independent sums hide the adder latency
constexpr int overreach = 16;                // floats the wider kernels may read past a history's inputs
constexpr float thiranMinimumDelay = 0.618f; // below this a Thiran all-pass is unstable

// One filter of a half-band stage on one channel. Both reduce to
// sum over t of (h[i + t] + h[half + i - t]) * taps[t], summed in t order for
// every output as the shifting implementation does, plus a centre path:
// up, out[2i] is that sum and out[2i + 1] = centrePath[i] * centre; down,
// out[i] = sum + centrePath[i] * centre.
struct HalfBandPass
{
    const float* h;
    int half;
    const float* taps;
    int numTaps;
    const float* centrePath;
    float centre;
    float* out;
};

// The sums of `width` outputs from output i on, tap by tap.
template <int width>
ORVO_ALWAYS_INLINE void plainSums (const HalfBandPass& p, int i, float (&acc)[width]) noexcept
{
    for (int l = 0; l < width; ++l)
        acc[l] = 0.0f;
    for (int t = 0; t < p.numTaps; ++t)
    {
        const float c = p.taps[t];
        const float* older = p.h + i + t;
        const float* newer = p.h + p.half + i - t;
        for (int l = 0; l < width; ++l)
            acc[l] += (older[l] + newer[l]) * c;
    }
}

// `width` outputs at a time from output i on; returns where it stopped. The
// same operations for every output, whichever width computes it.
template <int width, bool up, typename Sums>
ORVO_ALWAYS_INLINE int halfBandRun (const HalfBandPass& p, int i, int numOutputs, Sums sums) noexcept
{
    for (; i + width <= numOutputs; i += width)
    {
        float acc[width];
        sums (p, i, acc);

        const float* centrePath = p.centrePath + i;
        if constexpr (up)
        {
            for (int l = 0; l < width; ++l)
            {
                p.out[2 * (i + l)] = acc[l];
                p.out[2 * (i + l) + 1] = centrePath[l] * p.centre;
            }
        }
        else
        {
            for (int l = 0; l < width; ++l)
                p.out[i + l] = acc[l] + centrePath[l] * p.centre;
        }
    }
    return i;
}

// The plain sums in vectors of `vectorWidth`: left to itself the compiler
// vectorises plainSums over the taps, keeping every output's sum in a scalar
// register.
template <int width, int vectorWidth>
ORVO_ALWAYS_INLINE void vectorSums (const HalfBandPass& p, int i, float (&out)[width]) noexcept
{
    using Vec = typename FloatVector<vectorWidth>::type;
    constexpr int vectors = width / vectorWidth;
    Vec acc[vectors];
    for (int v = 0; v < vectors; ++v)
        acc[v] = Vec{};
    for (int t = 0; t < p.numTaps; ++t)
    {
        const float c = p.taps[t];
        const float* older = p.h + i + t;
        const float* newer = p.h + p.half + i - t;
        for (int v = 0; v < vectors; ++v)
        {
            Vec o, n;
            std::memcpy (&o, older + v * vectorWidth, sizeof (Vec));
            std::memcpy (&n, newer + v * vectorWidth, sizeof (Vec));
            acc[v] += (o + n) * c;
        }
    }
    std::memcpy (out, acc, sizeof (acc));
}

template <int width, int vectorWidth, bool up>
ORVO_ALWAYS_INLINE void halfBandKernel (const HalfBandPass& p, int numOutputs) noexcept
{
    int i = halfBandRun<width, up> (p, 0, numOutputs, vectorSums<width, vectorWidth>);
    i = halfBandRun<vectorWidth, up> (p, i, numOutputs, vectorSums<vectorWidth, vectorWidth>);
    halfBandRun<1, up> (p, i, numOutputs, plainSums<1>);
}

#if ORVO_WIDE_KERNELS
#define ORVO_HALF_BAND_WIDE __attribute__ ((target ("avx2")))
#define ORVO_HALF_BAND_WIDEST __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))

// The plain sums with 16-wide vectors, where nearly every load of a shifted
// run of 16 would straddle two cache lines: the older samples of 16
// successive taps are cut out of two neighbouring loads instead. The same
// additions and products in the same order.
template <int shift>
ORVO_HALF_BAND_WIDEST inline __m512 shifted (__m512 low, __m512 high) noexcept
{
    if constexpr (shift == 0)
        return low;
    else
        return _mm512_castsi512_ps (
            _mm512_maskz_alignr_epi32 (0xffff, _mm512_castps_si512 (high), _mm512_castps_si512 (low), shift));
}

template <int vectors, std::size_t... s>
ORVO_HALF_BAND_WIDEST inline void sixteenTaps (__m512 (&acc)[vectors],
                                               const float* older,
                                               const float* newer,
                                               const float* taps,
                                               int count,
                                               std::index_sequence<s...>) noexcept
{
    __m512 chunks[vectors + 1];
    for (int v = 0; v <= vectors; ++v)
        chunks[v] = _mm512_loadu_ps (older + 16 * v);

    const auto tap = [&] (auto shift)
    {
        constexpr int k = decltype (shift)::value;
        if (k >= count)
            return;
        const __m512 c = _mm512_set1_ps (taps[k]);
        for (int v = 0; v < vectors; ++v)
        {
            const __m512 pair =
                _mm512_add_ps (shifted<k> (chunks[v], chunks[v + 1]), _mm512_loadu_ps (newer - k + 16 * v));
            acc[v] = _mm512_add_ps (acc[v], _mm512_mul_ps (pair, c));
        }
    };
    (tap (std::integral_constant<int, (int) s>{}), ...);
}

template <int width>
ORVO_HALF_BAND_WIDEST inline void alignedSums (const HalfBandPass& p, int i, float (&out)[width]) noexcept
{
    constexpr int vectors = width / 16;
    __m512 acc[vectors];
    for (int v = 0; v < vectors; ++v)
        acc[v] = _mm512_setzero_ps();
    for (int t = 0; t < p.numTaps; t += 16)
        sixteenTaps<vectors> (acc,
                              p.h + i + t,
                              p.h + p.half + i - t,
                              p.taps + t,
                              p.numTaps - t,
                              std::make_index_sequence<16>{});
    for (int v = 0; v < vectors; ++v)
        _mm512_storeu_ps (out + 16 * v, acc[v]);
}

template <bool up>
ORVO_HALF_BAND_WIDEST inline void halfBandKernelWidest (const HalfBandPass& p, int numOutputs) noexcept
{
    int i = halfBandRun<2 * lanes, up> (p, 0, numOutputs, alignedSums<2 * lanes>);
    i = halfBandRun<16, up> (p, i, numOutputs, alignedSums<16>);
    halfBandRun<1, up> (p, i, numOutputs, plainSums<1>);
}

// The plain sums with 8-wide vectors, written out. As vectorSums they were
// bound by the loads, so the older samples of 8 successive taps are cut out
// of neighbouring loads, each load shared by two vectors of outputs. The
// same additions and products in the same order.
template <int shift>
ORVO_HALF_BAND_WIDE inline __m256 olderRun (__m256 low, __m256 middle, __m256 high) noexcept
{
    // `middle` is the upper half of `low` and the lower half of `high`.
    if constexpr (shift == 0)
        return low;
    else if constexpr (shift < 4)
        return _mm256_castsi256_ps (
            _mm256_alignr_epi8 (_mm256_castps_si256 (middle), _mm256_castps_si256 (low), 4 * shift));
    else if constexpr (shift == 4)
        return middle;
    else
        return _mm256_castsi256_ps (
            _mm256_alignr_epi8 (_mm256_castps_si256 (high), _mm256_castps_si256 (middle), 4 * (shift - 4)));
}

template <int k, int vectors>
ORVO_HALF_BAND_WIDE inline void wideTap (__m256 (&acc)[vectors],
                                         const __m256 (&chunks)[vectors + 1],
                                         const __m256 (&middles)[vectors],
                                         const float* newer,
                                         const float* taps) noexcept
{
    const __m256 c = _mm256_broadcast_ss (taps + k);
    for (int v = 0; v < vectors; ++v)
    {
        const __m256 pair =
            _mm256_add_ps (olderRun<k> (chunks[v], middles[v], chunks[v + 1]), _mm256_loadu_ps (newer - k + 8 * v));
        acc[v] = _mm256_add_ps (acc[v], _mm256_mul_ps (pair, c));
    }
}

// Up to 8 successive taps; a run of fewer loads only what it uses.
template <int vectors, std::size_t... k>
ORVO_HALF_BAND_WIDE inline void eightTaps (__m256 (&acc)[vectors],
                                           const float* older,
                                           const float* newer,
                                           const float* taps,
                                           std::index_sequence<k...>) noexcept
{
    constexpr int count = (int) sizeof...(k);
    __m256 chunks[vectors + 1], middles[vectors];
    for (int v = 0; v < vectors; ++v)
        chunks[v] = _mm256_loadu_ps (older + 8 * v);
    if constexpr (count > 4)
    {
        chunks[vectors] = _mm256_loadu_ps (older + 8 * vectors);
        for (int v = 0; v < vectors; ++v)
            middles[v] = _mm256_permute2f128_ps (chunks[v], chunks[v + 1], 0x21);
    }
    else if constexpr (count > 1)
    {
        for (int v = 0; v < vectors; ++v)
            middles[v] = _mm256_loadu_ps (older + 8 * v + 4);
    }
    (wideTap<(int) k, vectors> (acc, chunks, middles, newer, taps), ...);
}

template <int vectors, std::size_t... rest>
ORVO_HALF_BAND_WIDE inline void lastTaps (__m256 (&acc)[vectors],
                                          const float* older,
                                          const float* newer,
                                          const float* taps,
                                          int count,
                                          std::index_sequence<rest...>) noexcept
{
    ((count == (int) rest + 1 ? eightTaps<vectors> (acc, older, newer, taps, std::make_index_sequence<rest + 1>{})
                              : void()),
     ...);
}

template <int vectors>
ORVO_HALF_BAND_WIDE inline void wideSums (const HalfBandPass& p, int i, __m256 (&acc)[vectors]) noexcept
{
    for (int v = 0; v < vectors; ++v)
        acc[v] = _mm256_setzero_ps();
    const float* older = p.h + i;
    const float* newer = p.h + p.half + i;
    int t = 0;
    for (; t + 8 <= p.numTaps; t += 8)
        eightTaps<vectors> (acc, older + t, newer - t, p.taps + t, std::make_index_sequence<8>{});
    lastTaps<vectors> (acc, older + t, newer - t, p.taps + t, p.numTaps - t, std::make_index_sequence<7>{});
}

// Writes 8 outputs from output i on: up, interleaves the sums with the centre
// path; down, adds the centre path.
template <bool up>
ORVO_HALF_BAND_WIDE inline void wideOutputs (const HalfBandPass& p, int i, __m256 sums) noexcept
{
    const __m256 centre = _mm256_mul_ps (_mm256_loadu_ps (p.centrePath + i), _mm256_set1_ps (p.centre));
    if constexpr (up)
    {
        const __m256 low = _mm256_unpacklo_ps (sums, centre);  // outputs 0, 1, 4, 5 of the pairs
        const __m256 high = _mm256_unpackhi_ps (sums, centre); // 2, 3, 6, 7
        _mm256_storeu_ps (p.out + 2 * i, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (p.out + 2 * i + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }
    else
    {
        _mm256_storeu_ps (p.out + i, _mm256_add_ps (sums, centre));
    }
}

template <int vectors, bool up>
ORVO_HALF_BAND_WIDE inline int wideRun (const HalfBandPass& p, int i, int numOutputs) noexcept
{
    for (; i + 8 * vectors <= numOutputs; i += 8 * vectors)
    {
        __m256 acc[vectors];
        wideSums<vectors> (p, i, acc);
        for (int v = 0; v < vectors; ++v)
            wideOutputs<up> (p, i + 8 * v, acc[v]);
    }
    return i;
}

template <bool up>
ORVO_HALF_BAND_WIDE inline void halfBandKernelWide (const HalfBandPass& p, int numOutputs) noexcept
{
    int i = wideRun<4, up> (p, 0, numOutputs);
    i = wideRun<1, up> (p, i, numOutputs);
    halfBandRun<1, up> (p, i, numOutputs, plainSums<1>);
}
#endif

// Copies `in` into a history behind its `half` past entries, scaled by
// `gain` (a power of two: exact), or spreads an interleaved `in` over an
// even and an odd history.
ORVO_ALWAYS_INLINE void appendScaled (float* history, const float* in, float gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        history[i] = gain * in[i];
}

ORVO_ALWAYS_INLINE void appendDeinterleaved (float* even, float* odd, const float* in, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

template <int width, int vectorWidth>
ORVO_ALWAYS_INLINE void upsampleWith (const HalfBandPass& p, float* newest, const float* in, int numSamples) noexcept
{
    appendScaled (newest, in, 2.0f, numSamples);
    halfBandKernel<width, vectorWidth, true> (p, numSamples);
}

template <int width, int vectorWidth>
ORVO_ALWAYS_INLINE void downsampleWith (
    const HalfBandPass& p, float* newestEven, float* newestOdd, const float* in, int numOutputs) noexcept
{
    appendDeinterleaved (newestEven, newestOdd, in, numOutputs);
    halfBandKernel<width, vectorWidth, false> (p, numOutputs);
}

// Eight lanes a vector where the processor has them, sixteen where it has
// AVX-512F. Neither uses fused multiply-add (AVX-512F has it, so the
// compiler is told not to contract), so the sums round as in the baseline.
#if ORVO_WIDE_KERNELS

ORVO_HALF_BAND_WIDE void upsampleWide (const HalfBandPass& p, float* newest, const float* in, int n) noexcept
{
    appendScaled (newest, in, 2.0f, n);
    halfBandKernelWide<true> (p, n);
}

ORVO_HALF_BAND_WIDEST void upsampleWidest (const HalfBandPass& p, float* newest, const float* in, int n) noexcept
{
    appendScaled (newest, in, 2.0f, n);
    halfBandKernelWidest<true> (p, n);
}

ORVO_HALF_BAND_WIDE void
    downsampleWide (const HalfBandPass& p, float* newestEven, float* newestOdd, const float* in, int n) noexcept
{
    appendDeinterleaved (newestEven, newestOdd, in, n);
    halfBandKernelWide<false> (p, n);
}

ORVO_HALF_BAND_WIDEST void
    downsampleWidest (const HalfBandPass& p, float* newestEven, float* newestOdd, const float* in, int n) noexcept
{
    appendDeinterleaved (newestEven, newestOdd, in, n);
    halfBandKernelWidest<false> (p, n);
}
#endif

using Kernels = HalfBandOversampler::Kernels;

void upsamplePass (Kernels kernels, const HalfBandPass& p, float* newest, const float* in, int n) noexcept
{
#if ORVO_WIDE_KERNELS
    if (kernels == Kernels::widest)
        return upsampleWidest (p, newest, in, n);
    if (kernels == Kernels::wide)
        return upsampleWide (p, newest, in, n);
#endif
    upsampleWith<lanes, 4> (p, newest, in, n);
}

void downsamplePass (
    Kernels kernels, const HalfBandPass& p, float* newestEven, float* newestOdd, const float* in, int n) noexcept
{
#if ORVO_WIDE_KERNELS
    if (kernels == Kernels::widest)
        return downsampleWidest (p, newestEven, newestOdd, in, n);
    if (kernels == Kernels::wide)
        return downsampleWide (p, newestEven, newestOdd, in, n);
#endif
    downsampleWith<lanes, 4> (p, newestEven, newestOdd, in, n);
}

// Keeps the last `keep` entries of a history in front of the next block.
void keepTail (std::vector<float>& history, int keep, int consumed) noexcept
{
    std::memmove (history.data(), history.data() + consumed, sizeof (float) * (size_t) keep);
}
} // namespace

HalfBandOversampler::HalfBandOversampler (int channels)
    : numChannels (channels)
{
}

HalfBandOversampler::Kernels HalfBandOversampler::widestKernels() noexcept
{
    if (hasWidestVectors())
        return Kernels::widest;
    return hasWideVectors() ? Kernels::wide : Kernels::baseline;
}

void HalfBandOversampler::addOversamplingStage (float transitionUp,
                                                float stopBandUpDb,
                                                float transitionDown,
                                                float stopBandDownDb)
{
    using Design = juce::dsp::FilterDesign<float>;
    const auto upFilter = Design::designFIRLowpassHalfBandEquirippleMethod (transitionUp, stopBandUpDb);
    const auto downFilter = Design::designFIRLowpassHalfBandEquirippleMethod (transitionDown, stopBandDownDb);

    Stage stage;
    auto takeSide = [] (const juce::dsp::FIR::Coefficients<float>& filter, std::vector<float>& side, int& half)
    {
        const int length = (int) filter.getFilterOrder() + 1;
        half = length / 2;
        const float* raw = filter.getRawCoefficients();
        side.clear();
        for (int k = 0; k < half; k += 2)
            side.push_back (raw[k]);
        return raw[half];
    };
    stage.upCentre = takeSide (*upFilter, stage.up, stage.upHalf);
    stage.downCentre = takeSide (*downFilter, stage.down, stage.downHalf);
    stage.upOrder = (int) upFilter->getFilterOrder();
    stage.downOrder = (int) downFilter->getFilterOrder();
    stage.oddDelay = stage.downHalf / 2 + 1;

    // The arithmetic above relies on the designer's shape: odd lengths whose
    // half is odd, so that the centre and the outer taps fall on even indices.
    jassert ((stage.upOrder % 4) == 2 && (stage.downOrder % 4) == 2);

    stages.push_back (std::move (stage));
    factor *= 2;

    // Latency as the framework counts it: each stage's at its own rate.
    uncompensatedLatency = 0.0f;
    int order = 1;
    for (const auto& s : stages)
    {
        order *= 2;
        uncompensatedLatency += (float) (s.upOrder + s.downOrder) * 0.5f / (float) order;
    }
}

void HalfBandOversampler::initProcessing (int maxBlock)
{
    int samples = std::max (1, maxBlock);
    for (auto& stage : stages)
    {
        // Inputs arrive at `samples` per call for up and leave at `samples`
        // per call for down.
        // The wider kernels load whole vectors a little past the newest input.
        const auto room = (size_t) (samples + overreach);
        stage.upHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) stage.upHalf + room, 0.0f));
        stage.evenHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) stage.downHalf + room, 0.0f));
        stage.oddHistory.assign ((size_t) numChannels, std::vector<float> ((size_t) (stage.oddDelay + samples), 0.0f));
        stage.buffer.setSize (numChannels, samples * 2, false, false, true);
        samples *= 2;
    }

    fractionalDelay = 1.0f - (uncompensatedLatency - std::floor (uncompensatedLatency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < thiranMinimumDelay)
        fractionalDelay += 1.0f;

    // Split as the framework's Thiran delay line splits it: a fraction under
    // 0.618 borrows a whole sample.
    delayWhole = (int) std::floor (fractionalDelay);
    delayFraction = fractionalDelay - (float) delayWhole;
    if (delayFraction < thiranMinimumDelay && delayWhole >= 1)
    {
        delayFraction++;
        delayWhole--;
    }
    delayAlpha = (1 - delayFraction) / (1 + delayFraction);
    delayHistory.assign ((size_t) numChannels,
                         std::vector<float> ((size_t) (delayWhole + 1 + std::max (1, maxBlock)), 0.0f));
    delayState.assign ((size_t) numChannels, 0.0f);
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        for (auto* histories : { &stage.upHistory, &stage.evenHistory, &stage.oddHistory })
            for (auto& h : *histories)
                std::fill (h.begin(), h.end(), 0.0f);
        stage.buffer.clear();
    }
    for (auto& h : delayHistory)
        std::fill (h.begin(), h.end(), 0.0f);
    std::fill (delayState.begin(), delayState.end(), 0.0f);
}

void HalfBandOversampler::upsample (
    Stage& stage, int channel, const float* in, float* out, int numSamples) const noexcept
{
    auto& history = stage.upHistory[(size_t) channel];
    const int half = stage.upHalf;
    float* h = history.data();
    const int centreOffset = half - (half - 1) / 2;
    const HalfBandPass pass{ h, half, stage.up.data(), (int) stage.up.size(), h + centreOffset, stage.upCentre, out };
    upsamplePass (kernels, pass, h + half, in, numSamples);
    keepTail (history, half, numSamples);
}

void HalfBandOversampler::downsample (
    Stage& stage, int channel, const float* in, float* out, int numSamples) const noexcept
{
    auto& evenHistory = stage.evenHistory[(size_t) channel];
    auto& oddHistory = stage.oddHistory[(size_t) channel];
    const int half = stage.downHalf;
    const int oddDelay = stage.oddDelay;
    float* e = evenHistory.data();
    float* o = oddHistory.data();
    const HalfBandPass pass{ e, half, stage.down.data(), (int) stage.down.size(), o, stage.downCentre, out };
    downsamplePass (kernels, pass, e + half, o + oddDelay, in, numSamples);
    keepTail (evenHistory, half, numSamples);
    keepTail (oddHistory, oddDelay, numSamples);
}

juce::dsp::AudioBlock<float>
    HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const int numSamples = (int) input.getNumSamples();
    const int channels = std::min (numChannels, (int) input.getNumChannels());
    int samples = numSamples;
    const float* const* source = nullptr;

    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& stage = stages[s];
        for (int c = 0; c < channels; ++c)
        {
            const float* in = s == 0 ? input.getChannelPointer ((size_t) c) : source[c];
            upsample (stage, c, in, stage.buffer.getWritePointer (c), samples);
        }
        source = stage.buffer.getArrayOfReadPointers();
        samples *= 2;
    }

    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, (size_t) samples);
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    const int numSamples = (int) output.getNumSamples();
    const int channels = std::min (numChannels, (int) output.getNumChannels());

    int samples = numSamples << (stages.size() - 1); // outputs of the last stage
    for (size_t s = stages.size(); s-- > 0;)
    {
        auto& stage = stages[s];
        for (int c = 0; c < channels; ++c)
        {
            float* out = s == 0 ? output.getChannelPointer ((size_t) c) : stages[s - 1].buffer.getWritePointer (c);
            downsample (stage, c, stage.buffer.getReadPointer (c), out, samples);
        }
        samples /= 2;
    }

    if (fractionalDelay > 0.0f)
        delayOutput (output);
}

void HalfBandOversampler::delayOutput (juce::dsp::AudioBlock<float>& output) noexcept
{
    const int numSamples = (int) output.getNumSamples();
    const int channels = std::min (numChannels, (int) output.getNumChannels());
    const int past = delayWhole + 1;

    // h[i] is x(n - d - 1), h[i + 1] is x(n - d).
    for (int c = 0; c < channels; ++c)
    {
        const float* x = output.getChannelPointer ((size_t) c);
        std::copy (x, x + numSamples, delayHistory[(size_t) c].data() + past);
    }

    if (delayFraction == 0)
    {
        for (int c = 0; c < channels; ++c)
            std::copy_n (delayHistory[(size_t) c].data() + 1, numSamples, output.getChannelPointer ((size_t) c));
    }
    else if (channels == 2)
    {
        // Both recursions in one loop, where they overlap.
        const float* h0 = delayHistory[0].data();
        const float* h1 = delayHistory[1].data();
        float* x0 = output.getChannelPointer (0);
        float* x1 = output.getChannelPointer (1);
        float y0 = delayState[0], y1 = delayState[1];
        for (int i = 0; i < numSamples; ++i)
        {
            y0 = h0[i] + delayAlpha * (h0[i + 1] - y0);
            y1 = h1[i] + delayAlpha * (h1[i + 1] - y1);
            x0[i] = y0;
            x1[i] = y1;
        }
        delayState[0] = y0;
        delayState[1] = y1;
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            delayState[(size_t) c] = allPass (delayHistory[(size_t) c].data(),
                                              output.getChannelPointer ((size_t) c),
                                              numSamples,
                                              delayState[(size_t) c]);
    }

    for (int c = 0; c < channels; ++c)
        keepTail (delayHistory[(size_t) c], past, numSamples);
}

float HalfBandOversampler::allPass (const float* h, float* x, int numSamples, float y) const noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        y = h[i] + delayAlpha * (h[i + 1] - y);
        x[i] = y;
    }
    return y;
}
} // namespace orvo
