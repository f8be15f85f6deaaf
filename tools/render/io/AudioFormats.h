#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace render
{
enum class FileFormat
{
    wav,
    flac,
    aiff
};

enum class WordLength
{
    int16,
    int24,
    float32
};

// What is added before rounding to 16 or 24 bits.
enum class DitherKind
{
    none,
    tpdf,  // triangular, white
    shaped // triangular, its error shaped away from where hearing is keenest
};

struct OutputFormat
{
    FileFormat file = FileFormat::wav;
    WordLength word = WordLength::int24;
    DitherKind dither = DitherKind::tpdf;
    double sampleRate = 0.0; // converted to after the plug-in; 0 keeps the input's
};

// What the command line asks for; what is not given follows OUT's extension
// and the input's word length.
struct OutputRequest
{
    std::optional<FileFormat> file;
    std::optional<WordLength> word;
    DitherKind dither = DitherKind::tpdf;
    std::optional<double> sampleRate;
};

// The format for OUT: a float input written as FLAC keeps 24 bits, the most
// FLAC holds. Nothing when neither the request nor OUT's name gives a format.
std::optional<OutputFormat>
    resolveOutputFormat (const OutputRequest& request, const juce::File& output, WordLength inputWord);

// "wav", "flac", "aiff" (also .aif) from a name; nothing for anything else.
std::optional<FileFormat> fileFormatNamed (const juce::String& name);
std::optional<FileFormat> fileFormatOf (const juce::File& file);
// "16", "24", "32f".
std::optional<WordLength> wordLengthNamed (const juce::String& name);
// "none", "tpdf", "shaped".
std::optional<DitherKind> ditherNamed (const juce::String& name);

// "16-bit FLAC, TPDF dither", "16-bit WAV at 44100 Hz, noise-shaped TPDF dither", "32-bit float WAV".
juce::String describe (const OutputFormat& format);
// Says why a file format cannot hold a word length, or nothing.
juce::String checkOutputFormat (const OutputFormat& format);

// The rate a format is written at, for an input at inputRate.
inline double outputRateOf (const OutputFormat& format, double inputRate)
{
    return format.sampleRate > 0.0 ? format.sampleRate : inputRate;
}

constexpr int bitsOf (WordLength word)
{
    return word == WordLength::int16 ? 16 : word == WordLength::int24 ? 24 : 32;
}
} // namespace render
