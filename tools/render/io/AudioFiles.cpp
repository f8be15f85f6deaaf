#include "tools/render/io/AudioFiles.h"

#include "tools/render/io/Dither.h"
#include "tools/render/io/FilePlan.h"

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

bool writeFileAtomically (const juce::File& named, const juce::MemoryBlock& data, juce::String& error)
{
    // A link is written through, so that the file it names gets the data.
    const auto file = followLinks (named);
    if (error = checkWritable (file); error.isNotEmpty())
        return false;

    juce::TemporaryFile temp (file);
    const RemovedOnInterrupt removal (temp.getFile());
    if (! temp.getFile().replaceWithData (data.getData(), data.getSize()) || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace render
