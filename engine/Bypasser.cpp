/*
 * Records channels 0 and 1 of each block into two 65536-sample rings so that bypass can play the
 * input delayed by the chain's latency. record runs first for a block, and its returned start is
 * the position writeDry and crossfade index from. dry() reads the slot `delay` samples behind each
 * block position. crossfade moves the one shared mix value by a bounded step per sample, so the
 * blend carries on smoothly from block to block.
 */
#include "engine/Bypasser.h"

#include <algorithm>

namespace orvo
{
namespace
{
// Only the first two channels have a ring; any further channels are left as they are.
int channelsHandled (const juce::AudioBuffer<float>& buffer) noexcept
{
    return juce::jmin (buffer.getNumChannels(), 2);
}
} // namespace

Bypasser::Bypasser()
{
    for (auto& ring : rings)
        ring.assign ((size_t) ringSize, 0.0f);
}

void Bypasser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void Bypasser::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    // No fade here: mix jumps straight to the switch, so a reset while on starts fully dry.
    mix = isOn() ? 1.0f : 0.0f;
}

int Bypasser::record (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int start = writePos;

    for (int ch = 0; ch < channelsHandled (buffer); ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        float* ring = rings[(size_t) ch].data();
        // In runs up to the wrap, in order, so that a block longer than the
        // ring leaves the same last samples standing.
        for (int done = 0; done < n;)
        {
            // Example: with start 65500 and n 100, the first run fills slots 65500 to 65535 and
            // the second fills slots 0 to 63.
            const int slot = (start + done) & mask;
            const int length = juce::jmin (n - done, ringSize - slot);
            std::copy_n (in + done, length, ring + slot);
            done += length;
        }
    }

    // The next block starts where this one ended, wrapped by the mask.
    writePos = (start + n) & mask;
    return start;
}

void Bypasser::writeDry (juce::AudioBuffer<float>& buffer, int start, int latency) const noexcept
{
    // Example: with start 100 and delay 64, output sample 0 reads slot 36, which is the input
    // recorded 64 samples earlier.
    const int delay = juce::jlimit (0, maxDelay, latency);
    const int n = buffer.getNumSamples();

    for (int ch = 0; ch < channelsHandled (buffer); ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            out[i] = dry (ch, start, delay, i);
    }
}

void Bypasser::crossfade (juce::AudioBuffer<float>& buffer, int start, int latency, bool on) noexcept
{
    // Off and already fully processed: the processed block is left untouched.
    if (! on && mix <= 0.0f)
        return;

    const int delay = juce::jlimit (0, maxDelay, latency);
    const float target = on ? 1.0f : 0.0f;
    // At 48 kHz this is 1/384, so a full fade takes 384 samples.
    const float step = 1.0f / (float) (sampleRate * fadeSeconds);
    const int channels = channelsHandled (buffer);
    const int n = buffer.getNumSamples();

    for (int i = 0; i < n; ++i)
    {
        // Mix moves at most one step per sample towards the target, so a switch flipped mid-fade
        // reverses from wherever it stands.
        mix += juce::jlimit (-step, step, target - mix);
        for (int ch = 0; ch < channels; ++ch)
        {
            float& out = buffer.getWritePointer (ch)[i];
            out = out * (1.0f - mix) + dry (ch, start, delay, i) * mix;
        }
    }
}
} // namespace orvo
