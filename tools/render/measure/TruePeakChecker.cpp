#include "tools/render/measure/TruePeakChecker.h"

#include "tools/render/measure/HalfBandInterpolator.h"
#include "tools/render/measure/LoudnessMeter.h"

#include <algorithm>

namespace render
{
namespace
{
// Pairs and windows chosen for a worst case, over the band each step sees,
// of about 0.001 (first step) and 0.0004 (the others) in passband ripple plus
// image left.
constexpr std::array<HalfBandDesign, 5> designs{ { { 192, 5.8 }, { 7, 11.8 }, { 4, 10.9 }, { 2, 6.5 }, { 2, 6.3 } } };

const std::array<std::vector<float>, 5>& stepTaps()
{
    static const auto taps = []
    {
        std::array<std::vector<float>, 5> t;
        for (size_t s = 0; s < t.size(); ++s)
            t[s] = halfBandTaps (designs[s]);
        return t;
    }();
    return taps;
}

int historyOf (int step)
{
    return 2 * designs[(size_t) step].pairs - 1;
}
} // namespace

void TruePeakChecker::reset (int numChannels)
{
    channels.assign ((size_t) numChannels, {});
    for (auto& lines : channels)
        for (int s = 0; s < steps; ++s)
            lines[(size_t) s].assign ((size_t) (historyOf (s) + (chunk << s)), 0.0f);
    highest = 0.0f;
}

double TruePeakChecker::peakDb() const
{
    return toDecibels (highest);
}

void TruePeakChecker::process (const juce::AudioBuffer<float>& block, int numSamples)
{
    for (int ch = 0; ch < (int) channels.size(); ++ch)
        run (channels[(size_t) ch], block.getReadPointer (ch), numSamples);
}

void TruePeakChecker::finish()
{
    // Enough silence for the first step to pass the last sample and ring out.
    const std::vector<float> silence ((size_t) historyOf (0) + 1, 0.0f);
    for (auto& lines : channels)
        run (lines, silence.data(), (int) silence.size());
}

void TruePeakChecker::run (Lines& lines, const float* samples, int numSamples) noexcept
{
    const auto& taps = stepTaps();
    for (int done = 0; done < numSamples; done += chunk)
    {
        const auto n = std::min (chunk, numSamples - done);
        std::copy (samples + done, samples + done + n, lines[0].begin() + historyOf (0));
        for (int s = 0; s + 1 < steps; ++s)
            interpolateHalfBand (lines[(size_t) s].data(),
                                 n << s,
                                 taps[(size_t) s],
                                 lines[(size_t) s + 1].data() + historyOf (s + 1));
        highest = peakOfHalfBand (lines[steps - 1].data(), n << (steps - 1), taps[steps - 1], highest);
        for (int s = 0; s < steps; ++s)
        {
            auto& line = lines[(size_t) s];
            std::copy (line.begin() + (n << s), line.begin() + (n << s) + historyOf (s), line.begin());
        }
    }
}
} // namespace render
