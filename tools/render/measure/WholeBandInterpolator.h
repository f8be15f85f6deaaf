#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

namespace render
{
// The first 2x step of a true-peak reading that keeps the whole band: the
// halfway points come from a sinc of 8192 pairs (Kaiser-windowed), flat to
// within 0.0001 dB up to 0.9995 of the Nyquist frequency, so that content
// just under Nyquist reads as an ideal reconstruction reads it. So long a
// filter is run as a fast convolution, two channels at once as the real and
// imaginary parts of one complex transform. Each channel's 2x points are
// handed on in runs, a block's length behind the input.
class WholeBandInterpolator
{
public:
    static constexpr int pairs = 8192;

    WholeBandInterpolator();
    ~WholeBandInterpolator();

    // Receives a run of one channel's 2x points: the input sample, then the
    // point halfway to the next one, and so on.
    struct Output
    {
        virtual ~Output() = default;
        virtual void points (int channel, const float* points, int count) noexcept = 0;
    };

    void reset (int numChannels);
    void process (const float* const* channels, int numSamples, Output& out) noexcept;
    // Silence after the last sample, until the reconstruction has rung out.
    void finish (Output& out) noexcept;

private:
    static constexpr int taps = 2 * pairs; // the filter's length
    static constexpr int order = 15;       // 2^15 points per transform
    static constexpr int size = 1 << order;
    static constexpr int hop = size - taps; // new samples per transform

    void runBlock (Output& out) noexcept;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<std::complex<float>> response; // the filter's spectrum
    std::vector<std::complex<float>> packed, spectrum;
    // Per channel: the last `taps` samples, then up to `hop` new ones.
    std::vector<std::vector<float>> inputs;
    std::vector<float> run; // one channel's 2x points of a block
    int filled = 0;         // new samples in inputs
};
} // namespace render
