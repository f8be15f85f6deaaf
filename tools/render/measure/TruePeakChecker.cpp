/*
 * Reads per-channel true peaks by passing samples through five cascaded 2x half-band steps and
 * keeping the largest magnitude among the last step's points. Each channel holds one line per
 * step: history, then room for a chunk at that step's rate. With the whole band,
 * WholeBandInterpolator takes the first step and returns its points through points(), which enters
 * the cascade at step 1.
 */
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

// Built once on first use; a function-local static is initialised only once, even when several
// threads reach it.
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
    // An example: 383 for the first step's 192 pairs, and 3 for a two-pair step.
    return 2 * designs[(size_t) step].pairs - 1;
}
} // namespace

void TruePeakChecker::reset (int numChannels, Band band)
{
    channels.assign ((size_t) numChannels, {});
    for (auto& lines : channels)
        for (int s = 0; s < steps; ++s)
            lines[(size_t) s].assign ((size_t) (historyOf (s) + (chunk << s)), 0.0f);
    highest.assign ((size_t) numChannels, 0.0f);
    if (band == Band::whole)
    {
        if (wholeBand == nullptr)
            wholeBand = std::make_unique<WholeBandInterpolator>();
        wholeBand->reset (numChannels);
    }
    else
        wholeBand.reset();
}

float TruePeakChecker::peak() const noexcept
{
    float p = 0.0f;
    for (auto h : highest)
        p = std::max (p, h);
    return p;
}

double TruePeakChecker::peakDb() const
{
    return toDecibels (peak());
}

std::vector<double> TruePeakChecker::channelPeaksDb() const
{
    std::vector<double> db;
    for (auto h : highest)
        db.push_back (toDecibels (h));
    return db;
}

void TruePeakChecker::process (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (wholeBand != nullptr)
        return wholeBand->process (block.getArrayOfReadPointers(), numSamples, *this);
    for (size_t ch = 0; ch < channels.size(); ++ch)
        run (channels[ch], 0, block.getReadPointer ((int) ch), numSamples, highest[ch]);
}

void TruePeakChecker::points (int channel, const float* points, int count) noexcept
{
    // These points come at twice the sample rate, so they skip step 0.
    run (channels[(size_t) channel], 1, points, count, highest[(size_t) channel]);
}

void TruePeakChecker::finish()
{
    if (wholeBand != nullptr)
        return wholeBand->finish (*this);
    // Enough silence for the first step to pass the last sample and ring out.
    const std::vector<float> silence ((size_t) historyOf (0) + 1, 0.0f);
    for (size_t ch = 0; ch < channels.size(); ++ch)
        run (channels[ch], 0, silence.data(), (int) silence.size(), highest[ch]);
}

void TruePeakChecker::run (Lines& lines, int first, const float* samples, int numSamples, float& peak) noexcept
{
    const auto& taps = stepTaps();
    // From step 0, 128 samples become 2048 inputs to the last step, whose 4096 points read 32 per
    // sample.
    const auto room = chunk << first;
    for (int done = 0; done < numSamples; done += room)
    {
        const auto n = std::min (room, numSamples - done);
        const auto at = [&] (int s) { return n << (s - first); }; // points at step s
        std::copy (samples + done, samples + done + n, lines[(size_t) first].begin() + historyOf (first));
        for (int s = first; s + 1 < steps; ++s)
            interpolateHalfBand (lines[(size_t) s].data(),
                                 at (s),
                                 taps[(size_t) s],
                                 lines[(size_t) s + 1].data() + historyOf (s + 1));
        peak = peakOfHalfBand (lines[steps - 1].data(), at (steps - 1), taps[steps - 1], peak);
        for (int s = first; s < steps; ++s)
        {
            auto& line = lines[(size_t) s];
            // The last historyOf(s) inputs move to the front for the next chunk; at(s) counts only
            // what was written, so a short final chunk works.
            std::copy (line.begin() + at (s), line.begin() + at (s) + historyOf (s), line.begin());
        }
    }
}
} // namespace render
