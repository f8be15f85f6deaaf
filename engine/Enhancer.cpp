// Functions on 8-wide vectors in this file (the curve in the header
// included) are only ever inlined into the AVX2 kernel, so the baseline
// calling convention for such vectors never comes into play. The warning is
// given at the end of the file, so it stays off for all of it.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/Enhancer.h"

#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
constexpr double pi = 3.14159265358979323846;

constexpr double bandLowHz = 1200.0;
constexpr double bandHighHz = 6000.0;
constexpr double harmonicLowPassHz = 16000.0;
constexpr double harmonicLowPassMaxFraction = 0.33; // of the sample rate
// The designs stay below Nyquist even at unusually low sample rates.
constexpr double highestDesignFraction = 0.45;
constexpr double passFilterTwoQ = 1.414; // Q ~ 0.707

constexpr double glideSeconds = 0.03;
constexpr float amountSnap = 0.0005f;
constexpr float eqRecomputeStep = 0.0005f;

constexpr float drivePerAmount = 1.2f;
constexpr float satBias = 0.2f; // makes the curve asymmetric: even harmonics
constexpr float satLimit = 3.0f;
constexpr float dcPole = 0.995f;

struct PeakBand
{
    double frequency, q, gainDbAtFull;
};

// Applied in this order.
constexpr PeakBand toneCurve[] = {
    { 280.0, 0.8, -0.8 },
    { 1600.0, 0.7, 1.0 },
    { 3000.0, 0.2, 2.8 },
    { 6500.0, 0.7, 1.0 },
};
} // namespace

void Enhancer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    bandHighPass = passFilter (bandLowHz, true);
    bandLowPass = passFilter (bandHighHz, false);
    harmonicLowPass = passFilter (std::min (harmonicLowPassMaxFraction * sampleRate, harmonicLowPassHz), false);
    reset();
}

void Enhancer::reset() noexcept
{
    bandState = {};
    dcInput = {};
    dcOutput = {};
    eqState = {};
    eqAmount = -1.0f;
    target = 0.0f;
    amount = 0.0f;
}

Enhancer::Biquad Enhancer::passFilter (double frequency, bool highPass) const noexcept
{
    const double w0 = 2.0 * pi * std::min (frequency, highestDesignFraction * sampleRate) / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / passFilterTwoQ;
    const double a0 = 1.0 + alpha;

    const double b0 = (highPass ? (1.0 + cosW0) : (1.0 - cosW0)) / 2.0 / a0;
    const double b1 = (highPass ? -(1.0 + cosW0) : (1.0 - cosW0)) / a0;

    Biquad f;
    f.b0 = (float) b0;
    f.b1 = (float) b1;
    f.b2 = (float) b0;
    f.a1 = (float) (-2.0 * cosW0 / a0);
    f.a2 = (float) ((1.0 - alpha) / a0);
    return f;
}

void Enhancer::updateEq() noexcept
{
    for (size_t i = 0; i < eq.size(); ++i)
    {
        const auto& band = toneCurve[i];
        const double gainDb = band.gainDbAtFull * (double) amount;
        const double A = std::pow (10.0, gainDb / 40.0);
        const double w0 = 2.0 * pi * std::min (band.frequency, highestDesignFraction * sampleRate) / sampleRate;
        const double alpha = std::sin (w0) / (2.0 * band.q);
        const double a0 = 1.0 + alpha / A;

        auto& f = eq[i];
        f.b0 = (float) ((1.0 + alpha * A) / a0);
        f.b1 = (float) (-2.0 * std::cos (w0) / a0);
        f.b2 = (float) ((1.0 - alpha * A) / a0);
        f.a1 = f.b1;
        f.a2 = (float) ((1.0 - alpha / A) / a0);
    }
    eqAmount = amount;
}

namespace
{
using Quad = FloatVector<4>::type;
using QuadBits = FloatVector<4>::bits;

// Biquads (transposed direct form II) side by side, one per lane.
template <typename V>
struct Sections
{
    using Bits = decltype (V{} < V{});
    V b0{}, b1{}, b2{}, a1{}, a2{}, s1{}, s2{};

    ORVO_ALWAYS_INLINE V process (const V& x) noexcept
    {
        const V y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    // Lanes that are not `active` keep their state.
    ORVO_ALWAYS_INLINE V process (const V& x, const Bits& active) noexcept
    {
        const V old1 = s1, old2 = s2;
        const V y = process (x);
        s1 = active ? s1 : old1;
        s2 = active ? s2 : old2;
        return y;
    }
};

template <typename V>
ORVO_ALWAYS_INLINE V load (const float* lanes) noexcept
{
    V v;
    std::memcpy (&v, lanes, sizeof (V));
    return v;
}

// A pair (left, right in lanes 0 and 1) in front of the first lanes of v.
template <typename V>
ORVO_ALWAYS_INLINE V shiftIn (Quad pair, const V& v) noexcept
{
    if constexpr (sizeof (V) == sizeof (Quad))
        return __builtin_shufflevector (pair, v, 0, 1, 4, 5);
    else
    {
        const V wide = __builtin_shufflevector (pair, pair, 0, 1, 2, 3, 0, 1, 2, 3);
        return __builtin_shufflevector (wide, v, 0, 1, 8, 9, 10, 11, 12, 13);
    }
}

// The last pair of v, in lanes 0 and 1 (and again in 2 and 3).
template <typename V>
ORVO_ALWAYS_INLINE Quad lastPair (const V& v) noexcept
{
    if constexpr (sizeof (V) == sizeof (Quad))
        return __builtin_shufflevector (v, v, 2, 3, 2, 3);
    else
        return __builtin_shufflevector (v, v, 6, 7, 6, 7);
}

template <typename V>
ORVO_ALWAYS_INLINE V clampTo (const V& x, float low, float high) noexcept
{
    const V lows = V{} + low, highs = V{} + high;
    V z = x;
    z = z < lows ? lows : z;
    return highs < z ? highs : z;
}
} // namespace

// One sample passes a stage per step: in step i the equaliser's sections
// k = 0..3 take sample i - k, the band high-pass sample i - 4 and low-pass
// i - 5; the curve, which keeps no state, takes four samples at a time a
// little later; the harmonics low-pass, the DC blocker and the mix take
// sample i - lastLag. Each lane is one section of one channel and does the
// operations of the plain chain in their order, so the samples are the same;
// but the chain's latency (a few multiplications and additions per section)
// is paid once a step rather than once a stage.
// The pipeline fills and drains within each call: the first and last steps
// leave the lanes of samples outside the block as they are.
struct Enhancer::Pipeline
{
    static constexpr int pairs = 8; // the equaliser's sections x 2 channels
    static constexpr int bandLag = 5;
    // The curve takes a group of samples at once, a group after they have
    // passed the band (their stores have then left the store queue and can
    // be read as one vector), and is given a few steps for its divisions.
    static constexpr int curveGroup = 4;
    static constexpr int lastLag = bandLag + 2 * curveGroup + 3;
    static constexpr int ringSize = 16;

    // The band's output and what the curve makes of it, by sample (left,
    // right), for the last ringSize samples. Apart from the lanes, which then
    // stay in registers.
    struct Rings
    {
        alignas (32) float band[2 * ringSize]{};
        alignas (32) float harmonics[2 * ringSize]{};
    };

    template <int width>
    struct Lanes
    {
        using Vec = typename FloatVector<width>::type;
        using Bits = typename FloatVector<width>::bits;
        static constexpr int eqVectors = pairs / width;

        std::array<Sections<Vec>, eqVectors> eq;
        std::array<Vec, eqVectors> eqOut{};
        std::array<Bits, eqVectors> eqLag{};
        Sections<Quad> band;            // high-pass, low-pass
        Sections<Quad> harmonicLowPass; // both channels twice
        Quad bandOut{}, dcIn{}, dcOut{};
        float amount = 0.0f, drive = 1.0f;
    };

    // Lane (2 section + channel) of each section's coefficient, for both channels.
    template <typename V>
    static void design (Sections<V>* vectors, int count, const Biquad* sections) noexcept
    {
        constexpr int width = (int) (sizeof (V) / sizeof (float));
        for (int v = 0; v < count; ++v)
        {
            float b0[width], b1[width], b2[width], a1[width], a2[width];
            for (int lane = 0; lane < width; ++lane)
            {
                const Biquad& f = sections[(v * width + lane) / 2];
                b0[lane] = f.b0;
                b1[lane] = f.b1;
                b2[lane] = f.b2;
                a1[lane] = f.a1;
                a2[lane] = f.a2;
            }
            auto& s = vectors[v];
            s.b0 = load<V> (b0);
            s.b1 = load<V> (b1);
            s.b2 = load<V> (b2);
            s.a1 = load<V> (a1);
            s.a2 = load<V> (a2);
        }
    }

    template <int width>
    static ORVO_ALWAYS_INLINE void
        runWith (Enhancer& enhancer, float* left, float* right, int numSamples, float drive) noexcept
    {
        Lanes<width> p;
        Rings rings;
        using Vec = typename Lanes<width>::Vec;
        const bool stereo = right != nullptr;
        const size_t second = stereo ? 1 : 0; // mono runs its channel in both lanes

        design (p.eq.data(), p.eqVectors, enhancer.eq.data());
        const Biquad band[] = { enhancer.bandHighPass, enhancer.bandLowPass };
        design (&p.band, 1, band);
        const Biquad harmonic[] = { enhancer.harmonicLowPass, enhancer.harmonicLowPass };
        design (&p.harmonicLowPass, 1, harmonic);

        {
            float s1[pairs], s2[pairs], lag[pairs];
            for (size_t k = 0; k < numEqFilters; ++k)
                for (size_t c = 0; c < 2; ++c)
                {
                    const auto& st = enhancer.eqState[c == 0 ? 0 : second][k];
                    s1[2 * k + c] = st.s1;
                    s2[2 * k + c] = st.s2;
                    lag[2 * k + c] = (float) k;
                }
            for (int v = 0; v < p.eqVectors; ++v)
            {
                p.eq[(size_t) v].s1 = load<Vec> (s1 + v * width);
                p.eq[(size_t) v].s2 = load<Vec> (s2 + v * width);
                p.eqLag[(size_t) v] = __builtin_convertvector(load<Vec> (lag + v * width), typename Lanes<width>::Bits);
            }
        }
        const auto pairOf = [&] (auto member)
        {
            const float l = member (0), r = member (second);
            return Quad{ l, r, l, r };
        };
        const auto& bs = enhancer.bandState;
        p.band.s1 = Quad{ bs[0][0].s1, bs[second][0].s1, bs[0][1].s1, bs[second][1].s1 };
        p.band.s2 = Quad{ bs[0][0].s2, bs[second][0].s2, bs[0][1].s2, bs[second][1].s2 };
        p.harmonicLowPass.s1 = pairOf ([&] (size_t c) { return bs[c][2].s1; });
        p.harmonicLowPass.s2 = pairOf ([&] (size_t c) { return bs[c][2].s2; });
        p.dcIn = pairOf ([&] (size_t c) { return enhancer.dcInput[c]; });
        p.dcOut = pairOf ([&] (size_t c) { return enhancer.dcOutput[c]; });
        p.amount = enhancer.amount;
        p.drive = drive;

        float* const rightOrLeft = stereo ? right : left;
        const int n = numSamples;
        int i = 0;
        for (; i < std::min (lastLag, n); ++i)
            step<true> (p, rings, left, rightOrLeft, stereo, i, n);
        for (; i < n; ++i)
            step<false> (p, rings, left, rightOrLeft, stereo, i, n);
        for (; i < n + lastLag; ++i)
            step<true> (p, rings, left, rightOrLeft, stereo, i, n);

        for (size_t c = 0; c <= second; ++c)
        {
            for (size_t k = 0; k < numEqFilters; ++k)
            {
                const size_t lane = 2 * k + c;
                enhancer.eqState[c][k] = { p.eq[lane / width].s1[lane % width], p.eq[lane / width].s2[lane % width] };
            }
            for (size_t k = 0; k < 2; ++k)
                enhancer.bandState[c][k] = { p.band.s1[2 * k + c], p.band.s2[2 * k + c] };
            enhancer.bandState[c][2] = { p.harmonicLowPass.s1[c], p.harmonicLowPass.s2[c] };
            enhancer.dcInput[c] = p.dcIn[c];
            enhancer.dcOutput[c] = p.dcOut[c];
        }
    }

    // The curve for the group of samples from `slot` on, from the band ring
    // into the harmonics ring.
    template <int width>
    static ORVO_ALWAYS_INLINE void curve (const Lanes<width>& p, Rings& rings, int slot) noexcept
    {
        using Vec = typename Lanes<width>::Vec;
        for (int k = 0; k < 2 * curveGroup; k += width)
        {
            const Vec band = load<Vec> (rings.band + slot + k);
            const Vec z = clampTo (p.drive * band + satBias, -satLimit, satLimit);
            // The curve minus its linear part: only what it adds remains.
            const Vec h = (saturate (z) - satBiasClip) / p.drive - satSmallSignalGain * band;
            std::memcpy (rings.harmonics + slot + k, &h, sizeof (Vec));
        }
    }

    // Step i: sample i enters, sample i - lastLag leaves. `edge` steps are
    // those where some lanes hold no sample of this block. Every stage reads
    // what the stage before it gave in the previous step, so the stages of
    // one step do not wait for each other; hence the order, last stage first.
    template <bool edge, int width>
    static ORVO_ALWAYS_INLINE void
        step (Lanes<width>& p, Rings& rings, float* left, float* right, bool stereo, int i, int n) noexcept
    {
        using Bits = typename Lanes<width>::Bits;
        const auto within = [i, n] (const auto& lag)
        {
            const auto sample = i - lag;
            return (sample >= 0) & (sample < n);
        };

        // The equaliser's output waits in the block for the mix, in the place
        // of its input, which has been read.
        const int leaving = i - lastLag;
        if (! edge || (leaving >= 0 && leaving < n))
        {
            const float* harmonics = rings.harmonics + 2 * (leaving & (ringSize - 1));
            const Quad hl = p.harmonicLowPass.process (Quad{ harmonics[0], harmonics[1], harmonics[0], harmonics[1] });
            const Quad y = hl - p.dcIn + dcPole * p.dcOut;
            p.dcIn = hl;
            p.dcOut = y;
            const Quad e{ left[leaving], right[leaving] };
            const Quad out = e + p.amount * y;
            left[leaving] = out[0];
            if (stereo)
                right[leaving] = out[1];
        }

        // At the edges a stage none of whose lanes holds a sample is left out.
        if (! edge || (i >= bandLag - 1 && i - bandLag < n))
        {
            const Quad bandIn = shiftIn (lastPair (p.eqOut.back()), p.bandOut);
            p.bandOut = edge ? p.band.process (bandIn, within (QuadBits{ bandLag - 1, bandLag - 1, bandLag, bandLag }))
                             : p.band.process (bandIn);
        }
        const int banded = i - bandLag;
        float* const band = rings.band + 2 * (banded & (ringSize - 1));
        band[0] = p.bandOut[2];
        band[1] = p.bandOut[3];
        if ((banded & (curveGroup - 1)) == curveGroup - 1)
            curve<width> (p, rings, ((banded - 2 * curveGroup + 1) & (ringSize - 1)) * 2);

        const int equalised = i - 4;
        if (! edge || (equalised >= 0 && equalised < n))
        {
            const Quad e = lastPair (p.eqOut.back());
            left[equalised] = e[0];
            if (stereo)
                right[equalised] = e[1];
        }

        if (edge && i - (numEqFilters - 1) >= n) // past the equaliser's last section
            return;
        Quad x{};
        if (! edge || i < n)
            x = Quad{ left[i], right[i], left[i], right[i] };
        for (size_t v = p.eqOut.size(); v-- > 0;)
        {
            const auto in = shiftIn (v == 0 ? x : lastPair (p.eqOut[v - 1]), p.eqOut[v]);
            p.eqOut[v] = edge ? p.eq[v].process (in, (Bits) within (p.eqLag[v])) : p.eq[v].process (in);
        }
    }

#if ORVO_WIDE_KERNELS
    // No fused multiply-add: every lane rounds as in the baseline build.
    __attribute__ ((target ("avx2"))) static void
        runWide (Enhancer& enhancer, float* left, float* right, int numSamples, float drive) noexcept
    {
        runWith<8> (enhancer, left, right, numSamples, drive);
    }
#endif

    static void run (Enhancer& enhancer, float* left, float* right, int numSamples, float drive) noexcept
    {
#if ORVO_WIDE_KERNELS
        if (hasWideVectors())
            return runWide (enhancer, left, right, numSamples, drive);
#endif
        runWith<4> (enhancer, left, right, numSamples, drive);
    }
};
void Enhancer::process (float* const* channels, int numChannels, int numSamples, float bitePercent) noexcept
{
    if (sampleRate <= 0.0 || numSamples < 0)
        return;

    target = std::isfinite (bitePercent) ? std::clamp (bitePercent * 0.01f, 0.0f, 1.0f) : 0.0f;

    const auto keep = (float) std::exp (-(double) numSamples / (glideSeconds * sampleRate));
    amount += (1.0f - keep) * (target - amount);
    if (std::abs (target - amount) < amountSnap)
        amount = target;

    if (amount < amountSnap && target < amountSnap)
        return;

    if (std::abs (amount - eqAmount) > eqRecomputeStep)
        updateEq();

    const float drive = 1.0f + drivePerAmount * amount;
    const int n = std::clamp (numChannels, 0, maxChannels);

    if (n > 0 && numSamples > 0)
        Pipeline::run (*this, channels[0], n == 2 ? channels[1] : nullptr, numSamples, drive);
}
} // namespace orvo
