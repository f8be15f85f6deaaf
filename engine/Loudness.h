#pragma once

#include <array>
#include <atomic>

namespace orvo
{
// Loudness of the output after ITU-R BS.1770: K-weighting in double, 100 ms
// blocks, momentary (400 ms), short-term (3 s) and the gated integrated value,
// kept in a histogram of 0.1 LU bins so that its cost stays fixed however long
// the measurement runs. Results are published as atomics for the editor.
class Loudness
{
public:
    static constexpr float noValue = -100.0f; // LUFS while there is nothing to show
    static constexpr int maxChannels = 2;
    static constexpr int maxBlocks = 30;      // 3 s of 100 ms blocks
    static constexpr int momentaryBlocks = 4; // 400 ms
    static constexpr int histogramBins = 900; // -70 ... +20 LUFS in 0.1 LU

    Loudness() = default;

    // Designs the K-weighting for the rate and clears the measurement.
    void prepare (double sampleRate);

    // Clears the measurement: filter states, blocks, histogram and results.
    void reset() noexcept;

    // Feeds the output of one sub-block (1 or 2 channels).
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Closes one 100 ms block of the given mean-square power.
    void endBlock (double meanSquare) noexcept;

    int getBlockLength() const noexcept { return blockLength; }

    std::atomic<float> momentaryLufs{ noValue };
    std::atomic<float> shortTermLufs{ noValue };
    std::atomic<float> integratedLufs{ noValue };

private:
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    struct FilterState
    {
        double s1 = 0.0, s2 = 0.0;
    };

    template <int numChannels>
    double weightAndSum (const float* const* channels, int offset, int length) noexcept;

    void updateIntegrated() noexcept;

    double sampleRate = 48000.0;
    Biquad kShelf, kHighPass;
    std::array<std::array<FilterState, 2>, maxChannels> kState{};
    double blockSum = 0.0;
    int blockLength = 4800;
    int blockCount = 0;
    std::array<double, maxBlocks> blocks{};
    int blockTotal = 0;
    std::array<double, histogramBins> histogramSums{};
    std::array<double, histogramBins> histogramCounts{};
};
} // namespace orvo
