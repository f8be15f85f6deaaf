/*
 * Runs a WAV file through a hosted plug-in block by block and writes the result as a WAV of the
 * same length and sample rate. renderFile reads the whole input into one buffer and sets a
 * matching mono or stereo layout. For each block it copies a slice into a scratch buffer, calls
 * processShifted, and copies the result back over the same slice, so the input buffer ends up
 * holding the output. processShifted only wraps processBlock in a stack allocation of the
 * requested size.
 */
#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace bundlehost
{
namespace
{
// The alloca moves the stack pointer before the call, and noinline keeps the
// compiler from folding it away.
__attribute__ ((noinline)) void processShifted (juce::AudioPluginInstance& plugin,
                                                juce::AudioBuffer<float>& block,
                                                juce::MidiBuffer& midi,
                                                int stackShift)
{
    // The +1 keeps the allocation non-empty when the shift is 0, and the volatile writes before
    // and after the call keep it from being dropped as unused.
    volatile char* shifted = static_cast<char*> (__builtin_alloca ((size_t) stackShift + 1));
    shifted[0] = 0;
    plugin.processBlock (block, midi);
    shifted[0] = 1;
}
} // namespace

bool renderFile (juce::AudioPluginInstance& plugin,
                 const juce::File& in,
                 const juce::File& out,
                 int blockSize,
                 int stackShift,
                 juce::String& error)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (in.createInputStream().release(), true));
    if (reader == nullptr)
    {
        error = "cannot read " + in.getFullPathName() + " as WAV";
        return false;
    }
    const int channels = (int) reader->numChannels;
    const auto length = (int) reader->lengthInSamples;
    if (channels < 1 || channels > 2 || length <= 0 || blockSize < 1 || stackShift < 0 || stackShift % 16 != 0)
    {
        error = "the input must be mono or stereo and not empty, the block at least 1 and the shift a multiple of 16";
        return false;
    }

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is set ahead of prepareToPlay below, so the plug-in is prepared with this channel
    // count.
    if (! plugin.setBusesLayout (layout))
    {
        error = "the plug-in refuses " + juce::String (channels) + " channels";
        return false;
    }

    juce::AudioBuffer<float> audio (channels, length);
    reader->read (&audio, 0, length, 0, true, true);

    plugin.setNonRealtime (true);
    plugin.prepareToPlay (reader->sampleRate, blockSize);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // For example, 1000 samples in blocks of 480 give blocks of 480, 480 and 40. setSize with
    // avoidReallocating keeps the scratch buffer's storage when the last block shrinks.
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, audio, c, start, n);
        processShifted (plugin, block, midi, stackShift);
        for (int c = 0; c < channels; ++c)
            audio.copyFrom (c, start, block, c, 0, n);
    }
    plugin.releaseResources();

    // The old file is deleted first so the new stream starts empty rather than adding to what was
    // there.
    out.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (out.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer;
    if (stream != nullptr)
        writer.reset (wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write " + out.getFullPathName();
        return false;
    }
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, length);
}
} // namespace bundlehost
