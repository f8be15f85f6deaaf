#include "tools/render/measure/TruePeakChecker.h"

#include "tools/render/measure/LoudnessMeter.h"

#include "engine/WideKernels.h"

#include <cmath>

namespace render
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kaiserBeta = 8.0;
// Output points computed together: independent sums the compiler can keep in
// one vector register.
constexpr int lanes = 8;
constexpr int half = TruePeakChecker::taps / 2;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

using Phase = std::array<float, TruePeakChecker::taps>;

// phases[p - 1] interpolates the point p / 8 of the way from sample half - 1
// to sample half of a window; phase 0 is the sample itself.
const std::array<Phase, TruePeakChecker::oversampling - 1>& phases()
{
    static const auto table = []
    {
        std::array<Phase, TruePeakChecker::oversampling - 1> result{};
        for (int p = 1; p < TruePeakChecker::oversampling; ++p)
        {
            double sum = 0.0;
            std::array<double, TruePeakChecker::taps> h{};
            for (int k = 0; k < TruePeakChecker::taps; ++k)
            {
                const double t = (k - (half - 1)) - (double) p / TruePeakChecker::oversampling;
                const double r = t / (half + 1);
                const double window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r)));
                h[(size_t) k] = std::sin (pi * t) / (pi * t) * window / besselI0 (kaiserBeta);
                sum += h[(size_t) k];
            }
            // Unity gain at DC, so a constant level reads as itself.
            for (int k = 0; k < TruePeakChecker::taps; ++k)
                result[(size_t) p - 1][(size_t) k] = (float) (h[(size_t) k] / sum);
        }
        return result;
    }();
    return table;
}
} // namespace

void TruePeakChecker::reset (int numChannels)
{
    history.assign ((size_t) numChannels, std::vector<float> ((size_t) taps - 1, 0.0f));
    highest = 0.0f;
}

double TruePeakChecker::peakDb() const
{
    return toDecibels (highest);
}

void TruePeakChecker::process (const juce::AudioBuffer<float>& block, int numSamples)
{
    for (int ch = 0; ch < (int) history.size(); ++ch)
        run (ch, block.getReadPointer (ch), numSamples);
}

void TruePeakChecker::finish()
{
    const std::vector<float> silence ((size_t) taps, 0.0f);
    for (int ch = 0; ch < (int) history.size(); ++ch)
        run (ch, silence.data(), taps);
}

namespace
{
// Eight output points at once for all phases: each input vector is loaded
// once per tap, and every sum still runs over the taps in order, so the
// result does not depend on the build the machine picks (AVX2 has no fused
// multiply-add, so it rounds as plain SSE does).
ORVO_ALWAYS_INLINE float peakOfWindowsIn (const float* x, int windows, float peak)
{
    const auto& h = phases();
    constexpr int phaseCount = TruePeakChecker::oversampling - 1;
    int start = 0;
    for (; start + lanes <= windows; start += lanes)
    {
        const float* in = x + start;
        for (int i = 0; i < lanes; ++i)
            peak = std::max (peak, std::abs (in[half - 1 + i]));
        float sum[phaseCount][lanes] = {};
        for (int k = 0; k < TruePeakChecker::taps; ++k)
            for (int p = 0; p < phaseCount; ++p)
                for (int i = 0; i < lanes; ++i)
                    sum[p][i] += h[(size_t) p][(size_t) k] * in[k + i];
        for (int p = 0; p < phaseCount; ++p)
            for (int i = 0; i < lanes; ++i)
                peak = std::max (peak, std::abs (sum[p][i]));
    }
    for (; start < windows; ++start)
    {
        const float* in = x + start;
        peak = std::max (peak, std::abs (in[half - 1]));
        for (const auto& phase : h)
        {
            float sum = 0.0f;
            for (int k = 0; k < TruePeakChecker::taps; ++k)
                sum += phase[(size_t) k] * in[k];
            peak = std::max (peak, std::abs (sum));
        }
    }
    return peak;
}

float peakOfWindowsBaseline (const float* x, int windows, float peak)
{
    return peakOfWindowsIn (x, windows, peak);
}

#if ORVO_WIDE_KERNELS
// Picked by hand rather than by an ifunc resolver: resolvers run during
// relocation, before a sanitizer's runtime is up, and Windows has none.
__attribute__ ((target ("avx2"))) float peakOfWindowsWide (const float* x, int windows, float peak)
{
    return peakOfWindowsIn (x, windows, peak);
}
#endif

float peakOfWindows (const float* x, int windows, float peak)
{
#if ORVO_WIDE_KERNELS
    if (orvo::hasWideVectors())
        return peakOfWindowsWide (x, windows, peak);
#endif
    return peakOfWindowsBaseline (x, windows, peak);
}
} // namespace

void TruePeakChecker::run (int channel, const float* samples, int numSamples)
{
    auto& x = history[(size_t) channel];
    x.insert (x.end(), samples, samples + numSamples);
    const auto windows = (int) x.size() - (taps - 1); // one per new sample
    highest = peakOfWindows (x.data(), windows, highest);
    x.erase (x.begin(), x.begin() + windows);
}
} // namespace render
