#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace orvo
{
// Delta listen: keeps the block's input delayed by the latency so that the
// output can be replaced by "what the processing took away".
class DeltaStage
{
public:
    static constexpr int minRingSize = 16384; // power of two, masked
    static constexpr int maxRingSize = 1 << 20;
    static constexpr int initialBlock = 8192;

    DeltaStage();

    // The switch as the controls set it.
    void setOn (bool shouldBeOn) noexcept { switchOn = shouldBeOn; }

    // Sizes the history for the latency (the ring holds at least twice
    // that), then resets.
    void prepare (int latency);
    // Clears the history.
    void reset() noexcept;
    bool isPrepared() const noexcept { return ! rings[0].empty(); }
    // The longest delay the history lines up; beyond it delay is capped.
    int getMaxDelay() const noexcept { return (int) rings[0].size() / 2; }
    bool isOn() const noexcept { return switchOn; }

    // Stores the input and fills the aligned copy. Grows the aligned buffers
    // (the audio thread's only allocation) when a longer block than any
    // before arrives.
    void capture (const juce::AudioBuffer<float>& buffer, int latency);

    // Output becomes the aligned input minus the processed signal.
    void apply (juce::AudioBuffer<float>& buffer) const noexcept;

    int getAlignedCapacity() const noexcept { return (int) aligned[0].size(); }

private:
    bool switchOn = false;
    std::array<std::vector<float>, 2> rings;
    std::array<std::vector<float>, 2> aligned;
    int writePos = 0;
};
} // namespace orvo
