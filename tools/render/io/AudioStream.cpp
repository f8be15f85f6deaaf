/*
 * Implements the in-memory source, the growing in-memory sink and the sink that hands each block
 * to several others. MemorySource reads from a borrowed AudioData, which must outlive it.
 * MemorySink keeps its buffer's size equal to what was written while its capacity doubles.
 */
#include "tools/render/io/AudioStream.h"

namespace render
{
bool MemorySource::seek (juce::int64 frame, juce::String& error)
{
    // A frame equal to the length is accepted and leaves read() returning 0.
    if (frame < 0 || frame > data.samples.getNumSamples())
    {
        error = "cannot read from frame " + juce::String (frame) + " of " + juce::String (data.samples.getNumSamples());
        return false;
    }
    position = (int) frame;
    return true;
}

int MemorySource::read (juce::AudioBuffer<float>& block, int numSamples)
{
    // Reads at most what remains, so at the end the count is 0 and callers' loops stop.
    const auto count = juce::jmin (numSamples, data.samples.getNumSamples() - position);
    for (int ch = 0; ch < getNumChannels(); ++ch)
        block.copyFrom (ch, 0, data.samples, ch, position, count);
    position += count;
    return count;
}

bool MemorySink::write (const juce::AudioBuffer<float>& block, juce::String&)
{
    const auto channels = block.getNumChannels();
    const auto needed = used + block.getNumSamples();
    // Doubles the capacity when full, so that a long render copies little.
    if (needed > capacity)
    {
        capacity = juce::jmax (needed, 2 * capacity);
        // Writes of 8192 frames give capacities of 8192, 16384, then 32768. The size set below
        // keeps written samples and, without reallocating, shrinks only the reported length.
        audio.samples.setSize (channels, capacity, true, false, true);
    }
    audio.samples.setSize (channels, needed, true, false, true);
    for (int ch = 0; ch < channels; ++ch)
        audio.samples.copyFrom (ch, used, block, ch, 0, block.getNumSamples());
    used = needed;
    return true;
}

bool SinkSet::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    // Stops at the first sink that fails, so later sinks miss that block and error holds the
    // failing sink's message.
    for (auto* sink : sinks)
        if (! sink->write (block, error))
            return false;
    return true;
}
} // namespace render
