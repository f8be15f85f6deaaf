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
    static constexpr int ringSize = 16384; // power of two, masked
    static constexpr int maxDelay = 8192;
    static constexpr int initialBlock = 8192;

    DeltaStage();

    // Null leaves delta permanently off.
    void setParameter (const std::atomic<float>* deltaParameter) noexcept { deltaValue = deltaParameter; }

    void prepare();
    bool isPrepared() const noexcept { return ! rings[0].empty(); }
    bool isOn() const noexcept;

    // Stores the input and fills the aligned copy. Grows the aligned buffers
    // (the audio thread's only allocation) when a longer block than any
    // before arrives.
    void capture (const juce::AudioBuffer<float>& buffer, int latency);

    // Output becomes the aligned input minus the processed signal.
    void apply (juce::AudioBuffer<float>& buffer) const noexcept;

    int getAlignedCapacity() const noexcept { return (int) aligned[0].size(); }

private:
    static constexpr int mask = ringSize - 1;

    const std::atomic<float>* deltaValue = nullptr;
    std::array<std::vector<float>, 2> rings;
    std::array<std::vector<float>, 2> aligned;
    int writePos = 0;
};
} // namespace family
