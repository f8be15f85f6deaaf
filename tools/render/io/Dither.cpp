#include "tools/render/io/Dither.h"

namespace render
{
namespace
{
constexpr std::uint64_t seedBase = 0x9E3779B97F4A7C15ull;

// splitmix64: small, fast, and good enough for dither noise.
std::uint64_t nextRandom (std::uint64_t& state) noexcept
{
    auto z = (state += seedBase);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1).
double uniform (std::uint64_t& state) noexcept
{
    return (double) (nextRandom (state) >> 11) * 0x1.0p-53;
}
} // namespace

void Quantiser::prepare (int numChannels, WordLength word, bool dither)
{
    wordLength = word;
    dithered = dither;
    generators.assign ((size_t) numChannels, 0);
    reset();
}

void Quantiser::reset()
{
    for (size_t ch = 0; ch < generators.size(); ++ch)
        generators[ch] = seedBase * (ch + 1);
}

void Quantiser::process (juce::AudioBuffer<float>& block) noexcept
{
    if (wordLength == WordLength::float32)
        return;

    // Computed in double: at 24 bits a float has no room for the dither's fraction.
    const auto scale = std::ldexp (1.0, bitsOf (wordLength) - 1);
    const auto lowest = -scale, highest = scale - 1.0;
    const auto channels = juce::jmin (block.getNumChannels(), (int) generators.size());
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& generator = generators[(size_t) ch];
        auto* samples = block.getWritePointer (ch);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto noise = dithered ? uniform (generator) - uniform (generator) : 0.0;
            auto step = std::floor ((double) samples[i] * scale + noise + 0.5);
            step = std::isnan (step) ? 0.0 : juce::jlimit (lowest, highest, step);
            samples[i] = (float) (step / scale);
        }
    }
}

QuantisingSink::QuantisingSink (AudioSink& nextSink, int numChannels, const OutputFormat& format)
    : next (nextSink)
{
    quantiser.prepare (numChannels, format.word, format.dither);
}

bool QuantisingSink::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    copy.makeCopyOf (block, true);
    quantiser.process (copy);
    return next.write (copy, error);
}
} // namespace render
