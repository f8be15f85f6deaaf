#pragma once

#include "engine/WideKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <vector>

namespace orvo
{
// A chain of 2x half-band equiripple FIR stages with integer latency. It does
// sample for sample the same arithmetic as juce::dsp::Oversampling built from
// filterHalfBandFIREquiripple stages with setUsingIntegerLatency (true) (same
// coefficients, same order of operations, same fractional delay), so its
// output is identical; but it keeps contiguous histories instead of shifting
// the filter state every sample and computes 32 or 64 outputs at a time in
// vectors of 4, 8 or 16, whichever the processor has.
class HalfBandOversampler
{
public:
    explicit HalfBandOversampler (int numChannels);

    // The vector width the filters run at. Every width gives the same
    // samples; the widest the processor has is the default.
    enum class Kernels
    {
        baseline,
        wide,   // AVX2
        widest, // AVX-512F
    };
    static Kernels widestKernels() noexcept;
    // Narrower than the default, for comparing them; wider is not taken.
    void useKernels (Kernels k) noexcept { kernels = std::min (k, widestKernels()); }

    void addOversamplingStage (float transitionUp, float stopBandUpDb, float transitionDown, float stopBandDownDb);

    // Sizes every buffer for blocks of at most `maxBlock` samples, then resets.
    void initProcessing (int maxBlock);
    void reset() noexcept;

    int getOversamplingFactor() const noexcept { return factor; }
    float getLatencyInSamples() const noexcept { return uncompensatedLatency + fractionalDelay; }

    // Returns the oversampled block (all channels), valid until the next call.
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;

    // Brings the oversampled block back to the base rate into `output`.
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

private:
    struct Stage
    {
        // Non-zero taps of one side of each filter (every second tap of a
        // half-band filter is zero) and the centre tap.
        std::vector<float> up, down;
        float upCentre = 0.0f, downCentre = 0.0f;
        int upOrder = 0, downOrder = 0;
        int upHalf = 0, downHalf = 0; // filter length / 2
        int oddDelay = 0;             // the down filter's centre path, in samples

        // Per channel: past inputs (times two) for up, past even and odd
        // inputs for down, each followed by room for one block.
        std::vector<std::vector<float>> upHistory, evenHistory, oddHistory;
        juce::AudioBuffer<float> buffer; // this stage's output at its rate
    };

    void upsample (Stage& stage, int channel, const float* in, float* out, int numSamples) const noexcept;
    void downsample (Stage& stage, int channel, const float* in, float* out, int numSamples) const noexcept;

    // The Thiran all-pass that rounds the latency up to whole samples:
    // y(n) = x(n - d - 1) + alpha (x(n - d) - y(n - 1)), or x(n - d) when it
    // has no fraction, evaluated as the framework's delay line does.
    void delayOutput (juce::dsp::AudioBlock<float>& output) noexcept;
    // The all-pass on one channel from state y; returns the new state.
    float allPass (const float* h, float* x, int numSamples, float y) const noexcept;

    int numChannels;
    Kernels kernels = widestKernels();
    int factor = 1;
    std::vector<Stage> stages;
    float uncompensatedLatency = 0.0f;
    float fractionalDelay = 0.0f;
    int delayWhole = 0;
    float delayFraction = 0.0f;
    float delayAlpha = 0.0f;
    std::vector<std::vector<float>> delayHistory; // d + 1 past inputs, then a block
    std::vector<float> delayState;                // y(n - 1) per channel
};
} // namespace orvo
