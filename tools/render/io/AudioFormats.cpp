/*
 * Turns command-line names into file formats, word lengths and dither kinds, and combines a
 * request with the output's extension and the input's word length into an OutputFormat.
 * resolveOutputFormat() fills what the request leaves out, checkOutputFormat() refuses what FLAC
 * cannot hold, and describe() renders the result for messages.
 */
#include "tools/render/io/AudioFormats.h"

namespace render
{
std::optional<FileFormat> fileFormatNamed (const juce::String& name)
{
    // Only file formats ignore case; word lengths and dither names must match exactly.
    const auto lower = name.toLowerCase();
    if (lower == "wav")
        return FileFormat::wav;
    if (lower == "flac")
        return FileFormat::flac;
    if (lower == "aiff" || lower == "aif")
        return FileFormat::aiff;
    return {};
}

std::optional<FileFormat> fileFormatOf (const juce::File& file)
{
    // The extension comes with its dot, so ".AIF" becomes "AIF" and then aiff.
    return fileFormatNamed (file.getFileExtension().trimCharactersAtStart ("."));
}

std::optional<WordLength> wordLengthNamed (const juce::String& name)
{
    if (name == "16")
        return WordLength::int16;
    if (name == "24")
        return WordLength::int24;
    if (name == "32f")
        return WordLength::float32;
    return {};
}

std::optional<DitherKind> ditherNamed (const juce::String& name)
{
    if (name == "none")
        return DitherKind::none;
    if (name == "tpdf")
        return DitherKind::tpdf;
    if (name == "shaped")
        return DitherKind::shaped;
    return {};
}

juce::String describe (const OutputFormat& format)
{
    const auto container = format.file == FileFormat::wav ? "WAV" : format.file == FileFormat::flac ? "FLAC" : "AIFF";
    const auto word = format.word == WordLength::float32 ? juce::String ("32-bit float")
                                                         : juce::String (bitsOf (format.word)) + "-bit";
    // A rate of 0 keeps the input's and prints nothing; 44100.0 prints as 44100.
    const auto rate = format.sampleRate > 0.0 ? " at " + juce::String (format.sampleRate, 0) + " Hz" : juce::String();
    // A float word carries no dither text, since dither is added only before rounding to 16 or 24
    // bits.
    if (format.word == WordLength::float32)
        return word + " " + container + rate;
    const auto dither = format.dither == DitherKind::shaped ? ", noise-shaped TPDF dither"
                        : format.dither == DitherKind::tpdf ? ", TPDF dither"
                                                            : ", no dither";
    return word + " " + container + rate + dither;
}

std::optional<OutputFormat>
    resolveOutputFormat (const OutputRequest& request, const juce::File& output, WordLength inputWord)
{
    const auto file = request.file ? request.file : fileFormatOf (output);
    if (! file)
        return {};
    OutputFormat format;
    format.file = *file;
    format.word = request.word ? *request.word : inputWord;
    // Only a word length taken from the input is lowered for FLAC; an explicit 32f request stays
    // float so that checkOutputFormat can refuse it.
    if (! request.word && format.file == FileFormat::flac && format.word == WordLength::float32)
        format.word = WordLength::int24;
    format.dither = request.dither;
    format.sampleRate = request.sampleRate.value_or (0.0);
    return format;
}

juce::String checkOutputFormat (const OutputFormat& format)
{
    if (format.file == FileFormat::flac && format.word == WordLength::float32)
        return "FLAC holds 16 or 24 bits, not 32-bit float";
    return {};
}
} // namespace render
