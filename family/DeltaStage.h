#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace family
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

    // Null leaves delta permanently off.
    void setParameter (const std::atomic<float>* deltaParameter) noexcept { deltaValue = deltaParameter; }

    // Sizes the history for the latency (the ring holds at least twice
    // that), then resets.
    void prepare (int latency);
    // Clears the history.
    void reset() noexcept;
    bool isPrepared() const noexcept { return ! rings[0].empty(); }
    // The longest delay the history lines up; beyond it delay is capped.
    int getMaxDelay() const noexcept { return (int) rings[0].size() / 2; }
    bool isOn() const noexcept;

    // Stores the input and fills the aligned copy. Grows the aligned buffers
    // (the audio thread's only allocation) when a longer block than any
    // before arrives.
    void capture (const juce::AudioBuffer<float>& buffer, int latency);

    // Output becomes the aligned input minus the processed signal.
    void apply (juce::AudioBuffer<float>& buffer) const noexcept;

    int getAlignedCapacity() const noexcept { return (int) aligned[0].size(); }

private:
    const std::atomic<float>* deltaValue = nullptr;
    std::array<std::vector<float>, 2> rings;
    std::array<std::vector<float>, 2> aligned;
    int writePos = 0;
};
} // namespace family
