/*
 * Measures a whole buffer with libebur128: integrated loudness, loudness range, and sample and
 * true peak for each channel. The buffer's separate channels are copied into an interleaved
 * scratch buffer one chunk at a time and fed to a single state. The caller may take that state
 * afterwards through keep. The deleter and toDecibels are the helpers that the header exposes.
 */
#include "tools/render/LoudnessMeter.h"

#include <ebur128.h>

#include <limits>
#include <memory>

namespace render
{
namespace
{
// libebur128 takes interleaved frames; it is fed in pieces of this many.
constexpr int framesPerChunk = 8192;

} // namespace

void Ebur128Deleter::operator() (ebur128_state* state) const
{
    // ebur128_destroy takes the address of the pointer.
    ebur128_destroy (&state);
}

double toDecibels (double linear)
{
    // A peak of 0.5 gives about -6.02 dB, and 1.0 gives 0 dB.
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep)
{
    const auto channels = audio.getNumChannels();
    const auto mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    // Init returns null for a channel count or rate the library rejects. The rate is cast to an
    // integer count of hertz.
    Ebur128State state (ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, mode));
    if (state == nullptr)
    {
        error = "libebur128 cannot measure " + juce::String (channels) + " channels at " + juce::String (sampleRate)
                + " Hz";
        return false;
    }

    // The scratch buffer is sized once for a full chunk, and a shorter last chunk uses only its
    // front: 20000 frames are fed as 8192, 8192 and 3616.
    std::vector<float> interleaved ((size_t) (framesPerChunk * channels));
    for (int start = 0; start < audio.getNumSamples(); start += framesPerChunk)
    {
        const auto frames = juce::jmin (framesPerChunk, audio.getNumSamples() - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* source = audio.getReadPointer (ch, start);
            for (int i = 0; i < frames; ++i)
                interleaved[(size_t) (i * channels + ch)] = source[i];
        }
        if (ebur128_add_frames_float (state.get(), interleaved.data(), (size_t) frames) != EBUR128_SUCCESS)
        {
            error = "libebur128 failed while measuring";
            return false;
        }
    }

    ebur128_loudness_global (state.get(), &result.integratedLufs);
    if (ebur128_loudness_range (state.get(), &result.loudnessRangeLu) != EBUR128_SUCCESS)
        result.loudnessRangeLu = 0.0;

    result.samplePeakDb.assign ((size_t) channels, 0.0);
    result.truePeakDb.assign ((size_t) channels, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0, truePeak = 0.0;
        ebur128_sample_peak (state.get(), (unsigned int) ch, &peak);
        ebur128_true_peak (state.get(), (unsigned int) ch, &truePeak);
        result.samplePeakDb[(size_t) ch] = toDecibels (peak);
        result.truePeakDb[(size_t) ch] = toDecibels (truePeak);
    }
    // State is handed over only after a full successful measurement; on failure keep is untouched.
    if (keep != nullptr)
        *keep = std::move (state);
    return true;
}
} // namespace render
