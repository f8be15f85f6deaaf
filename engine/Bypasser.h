#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace orvo
{
// Keeps a history of the unprocessed input so that bypass can crossfade to
// the input delayed by exactly the reported latency: the track stays in time.
class Bypasser
{
public:
    static constexpr int ringSize = 65536; // power of two, masked
    static constexpr int maxDelay = 32768;
    static constexpr double fadeSeconds = 0.008;

    Bypasser();

    // The switch as the controls set it; the mix follows it at the next crossfade.
    void setOn (bool shouldBeOn) noexcept { switchOn = shouldBeOn; }

    // Takes the rate for the fade, then resets.
    void prepare (double newSampleRate);
    // Clears the history and jumps straight to the current switch state.
    void reset() noexcept;

    bool isOn() const noexcept { return switchOn; }
    bool isFullyDry() const noexcept { return mix >= 1.0f; }
    float getMix() const noexcept { return mix; }

    // The longest block whose dry samples the history still holds once the
    // whole block is recorded.
    static int longestAlignedBlock (int latency) noexcept { return ringSize - juce::jlimit (0, maxDelay, latency); }

    // Records the block's input (channels 0 and 1) and returns where it starts.
    int record (const juce::AudioBuffer<float>& buffer) noexcept;

    // Replaces the block with the input delayed by `latency` samples.
    void writeDry (juce::AudioBuffer<float>& buffer, int start, int latency) const noexcept;

    // Fades the processed block towards (on) or away from (off) the dry input.
    void crossfade (juce::AudioBuffer<float>& buffer, int start, int latency, bool on) noexcept;

private:
    static constexpr int mask = ringSize - 1;

    float dry (int channel, int start, int delay, int i) const noexcept
    {
        return rings[(size_t) channel][(size_t) ((start - delay + i) & mask)];
    }

    std::array<std::vector<float>, 2> rings;
    bool switchOn = false;
    double sampleRate = 48000.0;
    int writePos = 0;
    float mix = 0.0f; // 0 fully processed, 1 fully dry
};
} // namespace orvo
