#pragma once

#include "tools/render/io/AudioStream.h"
#include "tools/render/measure/WholeBandInterpolator.h"

#include <array>
#include <memory>
#include <vector>

namespace render
{
// The tool's own true-peak reading of what it delivers, meant to agree with
// an ideal band-limited reconstruction within a few hundredths of a dB for
// content up to 0.99 of the Nyquist frequency (a 4x BS.1770 meter reads up
// to several tenths low there).
//
// Five 2x half-band steps read 32 points per sample. The first step alone
// must tell content at 0.99 of Nyquist from its image at 1.01, so it is long
// (384 taps, Kaiser-windowed sinc, ripple about 0.0005); the later steps see
// only content below a quarter of their rate and need 4 to 14 taps. 32 points
// per sample miss the crest of a tone at Nyquist by at most 0.011 dB.
//
// With the whole band, the first step is a far longer one that keeps content
// up to 0.9995 of Nyquist (see WholeBandInterpolator): slower, and the reading
// a verdict is given on.
class TruePeakChecker final : public AudioSink, private WholeBandInterpolator::Output
{
public:
    static constexpr int oversampling = 32;

    enum class Band
    {
        to99Percent, // fast: a search's readings
        whole        // a delivered file's verdict
    };

    void reset (int numChannels, Band band = Band::to99Percent);
    void process (const juce::AudioBuffer<float>& block, int numSamples);
    bool write (const juce::AudioBuffer<float>& block, juce::String&) override
    {
        process (block, block.getNumSamples());
        return true;
    }
    // Runs the last samples out through the filters (silence after them).
    void finish();

    // Highest interpolated magnitude over all channels, linear and in dBTP.
    float peak() const noexcept;
    double peakDb() const;
    std::vector<double> channelPeaksDb() const;
    Band band() const noexcept { return wholeBand != nullptr ? Band::whole : Band::to99Percent; }

private:
    static constexpr int steps = 5;
    // Input samples taken through all the steps at once.
    static constexpr int chunk = 128;

    // Each step's input: its history, then room for a chunk at its rate.
    using Lines = std::array<std::vector<float>, steps>;
    // Samples at the rate of step `first` through it and the steps after it.
    void run (Lines& lines, int first, const float* samples, int numSamples, float& peak) noexcept;
    void points (int channel, const float* points, int count) noexcept override;

    std::vector<Lines> channels;
    std::vector<float> highest; // per channel
    std::unique_ptr<WholeBandInterpolator> wholeBand;
};
} // namespace render
