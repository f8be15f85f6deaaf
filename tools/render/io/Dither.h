#pragma once

#include "tools/render/io/AudioFormats.h"
#include "tools/render/io/AudioStream.h"

#include <array>
#include <cstdint>
#include <vector>

namespace render
{
// The shaped dither's filter is designed for CD rates; elsewhere it would
// move the noise to where it was not meant to go.
bool noiseShapingSuits (double sampleRate);
// Says why a format's dither cannot be used at an output rate, or nothing.
juce::String checkDither (const OutputFormat& format, double outputRate);

// Reduces float samples to a word length: TPDF dither of ±1 LSB (the sum of
// two independent uniform values), rounding to the nearest step and clipping
// to the word's range. Each channel has a generator of its own with a fixed
// seed, so a render gives the same file every time.
//
// Shaped dither feeds the total error (rounding and dither) back through
// Wannamaker's 9-tap F-weighted filter ("Psychoacoustically Optimal Noise
// Shaping", J. Audio Eng. Soc. 40(7/8), 1992): the error reaches the file as
// 1 - sum(c[k] z^-(k+1)), about 25 dB lower near 3-4 kHz and higher above
// 15 kHz.
class Quantiser
{
public:
    void prepare (int numChannels, WordLength word, DitherKind dither);
    void reset();
    // In place; afterwards every sample is exactly the value the file holds.
    void process (juce::AudioBuffer<float>& block) noexcept;

private:
    static constexpr int shapingOrder = 9;
    struct Channel
    {
        std::uint64_t generator = 0;
        std::array<double, shapingOrder> errors{}; // newest first, in steps
    };

    WordLength wordLength = WordLength::float32;
    DitherKind dither = DitherKind::tpdf;
    std::vector<Channel> channels;
};

// Quantises a copy of each block, then hands it on: what the next sinks see
// is what an integer file of that word length holds.
class QuantisingSink final : public AudioSink
{
public:
    QuantisingSink (AudioSink& next, int numChannels, const OutputFormat& format);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;

private:
    AudioSink& next;
    Quantiser quantiser;
    juce::AudioBuffer<float> copy;
};
} // namespace render
