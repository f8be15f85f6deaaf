#include "tools/render/measure/LoudnessMeter.h"

#include <ebur128.h>

#include <limits>

namespace render
{
namespace
{
// libebur128 takes interleaved frames; it is fed in pieces of this many.
constexpr int framesPerChunk = 8192;
} // namespace

double toDecibels (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

void Ebur128Deleter::operator() (ebur128_state* state) const
{
    ebur128_destroy (&state);
}

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::prepare (int numChannels, double sampleRate, juce::String& error, bool peaksApart)
{
    const auto everything = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    return prepareFor (numChannels, sampleRate, everything, error, peaksApart);
}

bool LoudnessMeter::prepareFor (int numChannels, double sampleRate, int mode, juce::String& error, bool peaksApart)
{
    truePeakFeeds.clear();
    truePeaks.clear();
    channels = numChannels;
    if (! peaksApart || (mode & EBUR128_MODE_TRUE_PEAK) != EBUR128_MODE_TRUE_PEAK)
        return prepareMode (mode, sampleRate, error);
    // The true-peak bit alone; its sample peak stays here.
    if (! prepareMode (mode & ~(EBUR128_MODE_TRUE_PEAK & ~EBUR128_MODE_SAMPLE_PEAK), sampleRate, error))
        return false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        truePeaks.push_back (std::make_unique<LoudnessMeter>());
        truePeaks.back()->channels = 1;
        if (! truePeaks.back()->prepareMode (EBUR128_MODE_TRUE_PEAK, sampleRate, error))
            return false;
        truePeakFeeds.push_back (std::make_unique<SinkThread> (*truePeaks.back(), 1, ch));
    }
    return true;
}

bool LoudnessMeter::finish (juce::String& error)
{
    bool ok = true;
    for (auto& feed : truePeakFeeds)
        ok = feed->finish (error) && ok;
    return ok;
}

bool LoudnessMeter::prepareMode (int mode, double sampleRate, juce::String& error)
{
    meter.reset (ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, mode));
    if (meter == nullptr)
    {
        error = "libebur128 cannot measure " + juce::String (channels) + " channels at " + juce::String (sampleRate)
                + " Hz";
        return false;
    }
    interleaved.resize ((size_t) (framesPerChunk * channels));
    return true;
}

bool LoudnessMeter::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    for (auto& feed : truePeakFeeds)
        if (! feed->write (block, error))
            return false;
    for (int start = 0; start < block.getNumSamples(); start += framesPerChunk)
    {
        const auto frames = juce::jmin (framesPerChunk, block.getNumSamples() - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* source = block.getReadPointer (ch, start);
            for (int i = 0; i < frames; ++i)
                interleaved[(size_t) (i * channels + ch)] = source[i];
        }
        if (ebur128_add_frames_float (meter.get(), interleaved.data(), (size_t) frames) != EBUR128_SUCCESS)
        {
            error = "libebur128 failed while measuring";
            return false;
        }
    }
    return true;
}

LoudnessMeasurement LoudnessMeter::measurement() const
{
    LoudnessMeasurement result;
    ebur128_loudness_global (meter.get(), &result.integratedLufs);
    if (ebur128_loudness_range (meter.get(), &result.loudnessRangeLu) != EBUR128_SUCCESS)
        result.loudnessRangeLu = 0.0;

    result.samplePeakDb.assign ((size_t) channels, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_sample_peak (meter.get(), (unsigned int) ch, &peak);
        result.samplePeakDb[(size_t) ch] = toDecibels (peak);
    }
    result.truePeakDb = truePeaksDb();
    return result;
}

std::vector<double> LoudnessMeter::truePeaksDb() const
{
    std::vector<double> result ((size_t) channels, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        if (truePeaks.empty())
            ebur128_true_peak (meter.get(), (unsigned int) ch, &peak);
        else
            ebur128_true_peak (truePeaks[(size_t) ch]->meter.get(), 0, &peak);
        result[(size_t) ch] = toDecibels (peak);
    }
    return result;
}

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep)
{
    LoudnessMeter meter;
    if (! meter.prepare (audio.getNumChannels(), sampleRate, error) || ! meter.write (audio, error))
        return false;
    result = meter.measurement();
    if (keep != nullptr)
        *keep = meter.takeState();
    return true;
}
} // namespace render
