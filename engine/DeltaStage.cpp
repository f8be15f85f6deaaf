#include "engine/DeltaStage.h"

#include <algorithm>

namespace orvo
{
namespace
{
// Writes n samples into a ring of ringSize (a power of two) from slot start on.
void copyRing (const float* in, int n, float* ring, int ringSize, int start) noexcept
{
    const int mask = ringSize - 1;
    for (int done = 0; done < n;)
    {
        const int slot = (start + done) & mask;
        const int length = juce::jmin (n - done, ringSize - slot);
        std::copy_n (in + done, length, ring + slot);
        done += length;
    }
}
} // namespace

DeltaStage::DeltaStage()
{
    for (auto& buffer : aligned)
        buffer.assign ((size_t) initialBlock, 0.0f);
}

void DeltaStage::prepare (int latency)
{
    int ringSize = minRingSize;
    while (ringSize < maxRingSize && ringSize / 2 < latency)
        ringSize *= 2;
    for (auto& ring : rings)
        ring.assign ((size_t) ringSize, 0.0f);
    reset();
}

void DeltaStage::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
}

void DeltaStage::capture (const juce::AudioBuffer<float>& buffer, int latency)
{
    const int n = buffer.getNumSamples();
    const int delay = juce::jlimit (0, getMaxDelay(), latency);
    const int ringSize = (int) rings[0].size();
    const int mask = ringSize - 1;

    if ((size_t) n > aligned[0].size())
        for (auto& a : aligned)
            a.assign ((size_t) n, 0.0f);

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), 2); ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        auto& ring = rings[(size_t) ch];
        auto& out = aligned[(size_t) ch];

        if (n + delay > ringSize)
        {
            // A later write would land on a slot still to be read: sample
            // by sample, each read right after its write.
            for (int i = 0; i < n; ++i)
            {
                ring[(size_t) ((writePos + i) & mask)] = in[i];
                out[(size_t) i] = ring[(size_t) ((writePos - delay + i) & mask)];
            }
            continue;
        }

        // Every read trails its write by the delay and no write reaches a
        // slot read before it, so the block is written first, then read, in
        // runs up to the wrap.
        copyRing (in, n, ring.data(), ringSize, writePos);
        for (int done = 0; done < n;)
        {
            const int slot = (writePos - delay + done) & mask;
            const int length = juce::jmin (n - done, ringSize - slot);
            std::copy_n (ring.data() + slot, length, out.data() + done);
            done += length;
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
} // namespace orvo
