/*
 * Implements the host-like test helpers: setting a parameter in plain units, and feeding vectors
 * or silence through processBlock in blocks.
 */
#include "processor/ProcessorRunner.h"

#include <algorithm>

namespace orvo::test
{
void setParameter (OrvoAudioProcessor& processor, const char* id, float value)
{
    // An unknown id is ignored rather than reported.
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

std::vector<std::vector<float>>
    run (OrvoAudioProcessor& processor, const std::vector<float>& left, const std::vector<float>& right, int blockSize)
{
    // An empty right vector selects mono; left alone sets the length, so in stereo right must be
    // at least that long.
    const int channels = right.empty() ? 1 : 2;
    const int length = (int) left.size();
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        // With avoidReallocating set, the buffer keeps its storage; only the final partial block
        // shrinks the visible size.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::copy_n ((c == 0 ? left : right).data() + start, n, buffer.getWritePointer (c));
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, out[(size_t) c].data() + start);
    }
    return out;
}

void runSilence (OrvoAudioProcessor& processor, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
} // namespace orvo::test
