#pragma once

#include "tools/render/io/AudioFormats.h"
#include "tools/render/io/AudioStream.h"

#include <cstdint>
#include <vector>

namespace render
{
// Reduces float samples to a word length: TPDF dither of ±1 LSB (the sum of
// two independent uniform values), rounding to the nearest step and clipping
// to the word's range. Each channel has its own generator with a fixed seed,
// so a render gives the same file every time.
class Quantiser
{
public:
    void prepare (int numChannels, WordLength word, bool dither);
    void reset();
    // In place; afterwards every sample is exactly the value the file holds.
    void process (juce::AudioBuffer<float>& block) noexcept;

private:
    WordLength wordLength = WordLength::float32;
    bool dithered = true;
    std::vector<std::uint64_t> generators;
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
