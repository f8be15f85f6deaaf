/*
 * Keeps a ring of recent input for each of up to two channels, copies each block's input from
 * delay samples back into an aligned buffer, and later subtracts the processed block from that
 * copy; capture must see the block before processing and apply after it.
 */
#include "family/DeltaStage.h"

namespace family
{
DeltaStage::DeltaStage()
{
    for (auto& buffer : aligned)
        buffer.assign ((size_t) initialBlock, 0.0f);
}

void DeltaStage::prepare()
{
    for (auto& ring : rings)
        ring.assign ((size_t) ringSize, 0.0f);
    writePos = 0;
}

bool DeltaStage::isOn() const noexcept
{
    return deltaValue != nullptr && deltaValue->load (std::memory_order_relaxed) > 0.5f;
}

void DeltaStage::capture (const juce::AudioBuffer<float>& buffer, int latency)
{
    const int n = buffer.getNumSamples();
    const int delay = juce::jlimit (0, maxDelay, latency);

    if ((size_t) n > aligned[0].size())
        for (auto& a : aligned)
            a.assign ((size_t) n, 0.0f);

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), 2); ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        auto& ring = rings[(size_t) ch];
        auto& out = aligned[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            // Writing before reading means a delay of 0 returns the sample just stored; with delay
            // 100 and writePos 0 the read index wraps to the slot written 100 samples earlier.
            ring[(size_t) ((writePos + i) & mask)] = in[i];
            out[(size_t) i] = ring[(size_t) ((writePos - delay + i) & mask)];
        }
    }

    writePos = (writePos + n) & mask;
}

void DeltaStage::apply (juce::AudioBuffer<float>& buffer) const noexcept
{
    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), 2); ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        const float* in = aligned[(size_t) ch].data();
        for (int i = 0; i < n; ++i)
            out[i] = in[i] - out[i];
    }
}
} // namespace family
