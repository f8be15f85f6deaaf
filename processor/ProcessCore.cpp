#include "processor/PluginProcessor.h"

// Placeholder engine: passes audio through and reports no latency of its
// own until the limiter chain is in place.
int OrvoAudioProcessor::prepareEngine (double, int)
{
    return 0;
}

void OrvoAudioProcessor::processCore (juce::AudioBuffer<float>& buffer)
{
    if (juce::jmin (buffer.getNumChannels(), getMainBusNumInputChannels()) <= 0)
        return;
    blocksProcessed.fetch_add (1);
}
