#pragma once

#include <array>

namespace orvo
{
// The "Bite" tone stage: a broad upper-mid lift with a small low-mid scoop,
// plus a little level-dependent saturation confined to about 1.2 ... 6 kHz.
// The amount glides to its target with a 30 ms time constant, one step per
// call, and the whole stage is skipped while the amount rests at 0.
class Enhancer
{
public:
    // The saturation curve's value and slope at its bias point, so that only
    // what the curve adds beyond its linear part is mixed in.
    static constexpr float satBiasClip = 0.19766083f;        // sat (0.2)
    static constexpr float satSmallSignalGain = 0.96523011f; // sat' (0.2)

    // A rational approximation of tanh (of one sample, or of a vector of them).
    template <typename T>
    static T saturate (T z) noexcept
    {
        return z * (27.0f + z * z) / (27.0f + 9.0f * z * z);
    }

    // Designs the filters, then resets.
    void prepare (double sampleRate);

    // Clears the filter states and starts the amount from 0 again, as a new
    // instance does, so that a second render repeats the first.
    void reset() noexcept;

    // Processes one sub-block (at most 10 ms) of min (numChannels, 2) channels in place.
    void process (float* const* channels, int numChannels, int numSamples, float bitePercent) noexcept;

    float getAmount() const noexcept { return amount; }

private:
    // Transposed direct form II.
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    };

    struct BiquadState
    {
        float s1 = 0.0f, s2 = 0.0f;
    };

    static constexpr int maxChannels = 2;
    static constexpr int numEqFilters = 4;

    // The chain's sections side by side in vector lanes, one sample apart.
    struct Pipeline;

    void updateEq() noexcept;
    Biquad passFilter (double frequency, bool highPass) const noexcept;

    double sampleRate = 0.0;

    Biquad bandHighPass, bandLowPass, harmonicLowPass;
    std::array<std::array<BiquadState, 3>, maxChannels> bandState{};
    std::array<float, maxChannels> dcInput{}, dcOutput{};

    std::array<Biquad, numEqFilters> eq{};
    std::array<std::array<BiquadState, numEqFilters>, maxChannels> eqState{};

    float target = 0.0f;
    float amount = 0.0f;
    float eqAmount = -1.0f;
};
} // namespace orvo
