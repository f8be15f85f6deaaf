/*
 * Writes an in-memory signal to a file by reading it in 8192-frame blocks through a QuantisingSink
 * built from the format into an AudioFileSink, then committing the sink.
 */
#include "tools/render/io/AudioFiles.h"

#include "tools/render/io/Dither.h"

namespace render
{
bool writeAudioFile (const juce::File& file, const AudioData& audio, const OutputFormat& format, juce::String& error)
{
    const auto channels = audio.samples.getNumChannels();
    auto sink = AudioFileSink::create (file, format, channels, audio.sampleRate, error);
    if (sink == nullptr)
        return false;

    QuantisingSink quantised (*sink, channels, format);
    MemorySource source (audio);
    juce::AudioBuffer<float> block (channels, 8192);
    for (int count; (count = source.read (block, block.getNumSamples())) > 0;)
        if (! quantised.write (firstSamples (block, channels, count), error))
            return false;
    return sink->commit (error);
}
} // namespace render
