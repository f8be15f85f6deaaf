#include "engine/Enhancer.h"

#include <algorithm>
#include <cmath>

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

    if (n == 2)
        processStereo (channels[0], channels[1], numSamples, drive);
    else if (n == 1)
        processMono (channels[0], 0, numSamples, drive);
}

namespace
{
// Both channels in the lanes of one vector (the other two lanes idle): each
// lane does the same operations, in the same order, as the scalar code.
typedef float Stereo __attribute__ ((vector_size (16)));

float clampTo (float z, float low, float high) noexcept
{
    return std::clamp (z, low, high);
}

Stereo clampTo (Stereo z, float low, float high) noexcept
{
    const Stereo lows = Stereo{} + low, highs = Stereo{} + high;
    z = z < lows ? lows : z;
    return highs < z ? highs : z;
}
} // namespace

template <typename T>
struct Enhancer::Lanes
{
    struct Section
    {
        T s1{}, s2{};

        T process (const Biquad& f, T x) noexcept
        {
            const T y = f.b0 * x + s1;
            s1 = f.b1 * x - f.a1 * y + s2;
            s2 = f.b2 * x - f.a2 * y;
            return y;
        }
    };

    std::array<Section, numEqFilters> eq;
    std::array<Section, 3> band;
    T dcIn{}, dcOut{};
};

template <typename T>
T Enhancer::enhance (T x, Lanes<T>& st, float drive) const noexcept
{
    T e = x;
    for (size_t k = 0; k < eq.size(); ++k)
        e = st.eq[k].process (eq[k], e);

    const T p = st.band[1].process (bandLowPass, st.band[0].process (bandHighPass, e));
    const T z = clampTo (drive * p + satBias, -satLimit, satLimit);
    // The curve minus its linear part: only what it adds remains.
    const T h = (saturate (z) - satBiasClip) / drive - satSmallSignalGain * p;
    const T hl = st.band[2].process (harmonicLowPass, h);

    const T y = hl - st.dcIn + dcPole * st.dcOut;
    st.dcIn = hl;
    st.dcOut = y;

    return e + amount * y;
}

void Enhancer::processMono (float* x, int c, int numSamples, float drive) noexcept
{
    const auto ch = (size_t) c;
    Lanes<float> st;
    for (size_t k = 0; k < st.eq.size(); ++k)
        st.eq[k] = { eqState[ch][k].s1, eqState[ch][k].s2 };
    for (size_t k = 0; k < st.band.size(); ++k)
        st.band[k] = { bandState[ch][k].s1, bandState[ch][k].s2 };
    st.dcIn = dcInput[ch];
    st.dcOut = dcOutput[ch];

    for (int i = 0; i < numSamples; ++i)
        x[i] = enhance (x[i], st, drive);

    for (size_t k = 0; k < st.eq.size(); ++k)
        eqState[ch][k] = { st.eq[k].s1, st.eq[k].s2 };
    for (size_t k = 0; k < st.band.size(); ++k)
        bandState[ch][k] = { st.band[k].s1, st.band[k].s2 };
    dcInput[ch] = st.dcIn;
    dcOutput[ch] = st.dcOut;
}

void Enhancer::processStereo (float* left, float* right, int numSamples, float drive) noexcept
{
    const auto pair = [] (float l, float r) { return Stereo{ l, r, 0.0f, 0.0f }; };

    Lanes<Stereo> st;
    for (size_t k = 0; k < st.eq.size(); ++k)
        st.eq[k] = { pair (eqState[0][k].s1, eqState[1][k].s1), pair (eqState[0][k].s2, eqState[1][k].s2) };
    for (size_t k = 0; k < st.band.size(); ++k)
        st.band[k] = { pair (bandState[0][k].s1, bandState[1][k].s1), pair (bandState[0][k].s2, bandState[1][k].s2) };
    st.dcIn = pair (dcInput[0], dcInput[1]);
    st.dcOut = pair (dcOutput[0], dcOutput[1]);

    for (int i = 0; i < numSamples; ++i)
    {
        const Stereo y = enhance (pair (left[i], right[i]), st, drive);
        left[i] = y[0];
        right[i] = y[1];
    }

    for (size_t c = 0; c < 2; ++c)
    {
        for (size_t k = 0; k < st.eq.size(); ++k)
            eqState[c][k] = { st.eq[k].s1[c], st.eq[k].s2[c] };
        for (size_t k = 0; k < st.band.size(); ++k)
            bandState[c][k] = { st.band[k].s1[c], st.band[k].s2[c] };
        dcInput[c] = st.dcIn[c];
        dcOutput[c] = st.dcOut[c];
    }
}
} // namespace orvo
