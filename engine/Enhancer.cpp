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

    for (int c = 0; c < n; ++c)
    {
        auto* x = channels[c];
        auto& eqS = eqState[(size_t) c];
        auto& bandS = bandState[(size_t) c];
        float dcIn = dcInput[(size_t) c];
        float dcOut = dcOutput[(size_t) c];

        for (int i = 0; i < numSamples; ++i)
        {
            float e = x[i];
            for (size_t k = 0; k < eq.size(); ++k)
                e = eqS[k].process (eq[k], e);

            const float p = bandS[1].process (bandLowPass, bandS[0].process (bandHighPass, e));
            const float z = std::clamp (drive * p + satBias, -satLimit, satLimit);
            // The curve minus its linear part: only what it adds remains.
            const float h = (saturate (z) - satBiasClip) / drive - satSmallSignalGain * p;
            const float hl = bandS[2].process (harmonicLowPass, h);

            const float y = hl - dcIn + dcPole * dcOut;
            dcIn = hl;
            dcOut = y;

            x[i] = e + amount * y;
        }

        dcInput[(size_t) c] = dcIn;
        dcOutput[(size_t) c] = dcOut;
    }
}
} // namespace orvo
