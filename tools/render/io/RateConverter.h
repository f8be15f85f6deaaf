#pragma once

#include "tools/render/io/AudioStream.h"

#include <limits>
#include <vector>

struct soxr;

namespace render
{
// Frames a track of `frames` at inRate holds at outRate: its duration in the
// new rate, rounded to the nearest frame.
juce::int64 convertedLength (juce::int64 frames, double inRate, double outRate);

// Converts the sample rate of a stream with libsoxr at its very-high quality
// (linear phase, passband flat within 0.01 dB to 0.913 of the new Nyquist
// frequency: 20.1 kHz at 44.1 kHz). libsoxr starts its output at the
// instant of the first input sample, so nothing is delayed; finish() runs
// out what the filter still holds and cuts or pads the end so that exactly
// convertedLength() of the frames written come out.
class RateConverter final : public AudioSink
{
public:
    RateConverter (AudioSink& next, int numChannels, double inRate, double outRate);
    ~RateConverter() override;

    // False with libsoxr's message when it cannot convert between the rates.
    bool prepare (juce::String& error);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // After the last block: hands on the rest of the output.
    bool finish (juce::String& error);

private:
    bool convert (const float* const* input, size_t frames, juce::String& error);
    bool handOn (int frames, juce::String& error);

    AudioSink& next;
    int channels;
    double inRate, outRate;
    juce::int64 received = 0, written = 0;
    juce::int64 wanted = std::numeric_limits<juce::int64>::max(); // known once the input has ended
    soxr* converter = nullptr;
    std::vector<const float*> unread; // each channel's next input
    juce::AudioBuffer<float> converted;
};
} // namespace render
