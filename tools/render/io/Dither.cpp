#include "tools/render/io/Dither.h"

namespace render
{
namespace
{
constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

// Wannamaker's F-weighted coefficients, designed at 44.1 kHz.
constexpr std::array<double, 9> shapingFilter{ 2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847 };

// An error can only exceed rounding plus dither (1.5 steps) where the word
// clipped; feeding such an error back would ring on for ever.
constexpr double largestShapedError = 1.5;

std::uint64_t mix (std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// splitmix64: small, fast, and good enough for dither noise.
std::uint64_t nextRandom (std::uint64_t& state) noexcept
{
    return mix (state += golden);
}

// Uniform in [0, 1).
double uniform (std::uint64_t& state) noexcept
{
    return (double) (nextRandom (state) >> 11) * 0x1.0p-53;
}

// Every channel walks the same sequence from a scrambled starting point: for
// the first eight channels any two start more than 2^57 draws apart, streams
// that never meet in a file. Plain multiples of the step would make one
// channel's noise the other's, one draw later.
std::uint64_t seedFor (size_t channel) noexcept
{
    return mix (golden * (channel + 1) + 0x2545F4914F6CDD1Dull);
}
} // namespace

bool noiseShapingSuits (double sampleRate)
{
    return sampleRate == 44100.0 || sampleRate == 48000.0;
}

juce::String checkDither (const OutputFormat& format, double outputRate)
{
    if (format.dither != DitherKind::shaped || format.word == WordLength::float32 || noiseShapingSuits (outputRate))
        return {};
    return "--dither shaped is made for 44.1 and 48 kHz output, not " + juce::String (outputRate, 0)
           + " Hz; give --dither tpdf";
}

void Quantiser::prepare (int numChannels, WordLength word, DitherKind kind)
{
    wordLength = word;
    dither = kind;
    channels.assign ((size_t) numChannels, {});
    reset();
}

void Quantiser::reset()
{
    for (size_t ch = 0; ch < channels.size(); ++ch)
        channels[ch] = { seedFor (ch), {} };
}

void Quantiser::process (juce::AudioBuffer<float>& block) noexcept
{
    if (wordLength == WordLength::float32)
        return;

    // Computed in double: at 24 bits a float has no room for the dither's fraction.
    const auto scale = std::ldexp (1.0, bitsOf (wordLength) - 1);
    const auto lowest = -scale, highest = scale - 1.0;
    const auto shaped = dither == DitherKind::shaped;
    const auto count = juce::jmin (block.getNumChannels(), (int) channels.size());
    for (int ch = 0; ch < count; ++ch)
    {
        auto& channel = channels[(size_t) ch];
        auto* samples = block.getWritePointer (ch);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            auto wanted = (double) samples[i] * scale;
            if (shaped)
                for (int k = 0; k < shapingOrder; ++k)
                    wanted -= shapingFilter[(size_t) k] * channel.errors[(size_t) k];
            const auto noise =
                dither != DitherKind::none ? uniform (channel.generator) - uniform (channel.generator) : 0.0;
            auto step = std::floor (wanted + noise + 0.5);
            step = std::isnan (step) ? 0.0 : juce::jlimit (lowest, highest, step);
            samples[i] = (float) (step / scale);
            if (shaped)
            {
                const auto error = step - wanted;
                std::move_backward (channel.errors.begin(), channel.errors.end() - 1, channel.errors.end());
                channel.errors[0] =
                    std::isfinite (error) ? juce::jlimit (-largestShapedError, largestShapedError, error) : 0.0;
            }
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
