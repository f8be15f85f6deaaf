#pragma once

#include "tools/render/io/AudioStream.h"

#include <array>
#include <vector>

namespace render
{
// The tool's own true-peak reading of what it delivers: 8x oversampling by a
// Kaiser-windowed sinc over 32 input samples per output point. It reads a
// little higher than a 4x BS.1770 meter on dense high-frequency material, which
// is the point: a file that passes it passes the distributors' meters too.
class TruePeakChecker final : public AudioSink
{
public:
    static constexpr int oversampling = 8;
    static constexpr int taps = 32;

    void reset (int numChannels);
    void process (const juce::AudioBuffer<float>& block, int numSamples);
    bool write (const juce::AudioBuffer<float>& block, juce::String&) override
    {
        process (block, block.getNumSamples());
        return true;
    }
    // Runs the last samples out through the filter (silence after them).
    void finish();

    // Highest interpolated magnitude over all channels, linear and in dBTP.
    float peak() const noexcept { return highest; }
    double peakDb() const;

private:
    void run (int channel, const float* samples, int numSamples);

    std::vector<std::vector<float>> history; // the last taps - 1 samples, then the block
    float highest = 0.0f;
};
} // namespace render
