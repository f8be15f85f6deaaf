#include "tools/render/measure/WholeBandInterpolator.h"

#include "tools/render/measure/HalfBandInterpolator.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace render
{
namespace
{
constexpr double kaiserBeta = 10.0;
} // namespace

WholeBandInterpolator::WholeBandInterpolator()
    : fft (std::make_unique<juce::dsp::FFT> (order))
{
    // The halfway point after sample m is sum_i g[i] x[m + pairs - i]: taps
    // c[j] weigh x[m - j] and x[m + 1 + j].
    const auto c = halfBandTaps ({ pairs, kaiserBeta });
    std::vector<std::complex<float>> g ((size_t) size);
    for (int j = 0; j < pairs; ++j)
    {
        g[(size_t) (pairs + j)] = c[(size_t) j];
        g[(size_t) (pairs - 1 - j)] = c[(size_t) j];
    }
    response.resize ((size_t) size);
    fft->perform (g.data(), response.data(), false);
    packed.resize ((size_t) size);
    spectrum.resize ((size_t) size);
    run.resize ((size_t) (2 * hop));
}

WholeBandInterpolator::~WholeBandInterpolator() = default;

void WholeBandInterpolator::reset (int numChannels)
{
    inputs.assign ((size_t) numChannels, std::vector<float> ((size_t) size, 0.0f));
    filled = 0;
}

void WholeBandInterpolator::process (const float* const* channels, int numSamples, Output& out) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (hop - filled, numSamples - done);
        for (size_t ch = 0; ch < inputs.size(); ++ch)
            std::copy (channels[ch] + done, channels[ch] + done + n, inputs[ch].begin() + taps + filled);
        filled += n;
        done += n;
        if (filled == hop)
            runBlock (out);
    }
}

void WholeBandInterpolator::finish (Output& out) noexcept
{
    // The block in hand padded with silence, then one of silence alone: its
    // points reach hop - pairs samples past the last one.
    for (int block = 0; block < 2; ++block)
    {
        for (auto& input : inputs)
            std::fill (input.begin() + taps + filled, input.end(), 0.0f);
        filled = hop;
        runBlock (out);
    }
}

void WholeBandInterpolator::runBlock (Output& out) noexcept
{
    // inputs[ch][p] is x[t0 - taps + p] for the block's first new sample t0;
    // the circular convolution is whole from p = taps - 1 on, and at p it
    // gives the halfway point after x[t0 - taps - pairs + p], the sample
    // inputs[ch][p - pairs].
    for (size_t first = 0; first < inputs.size(); first += 2)
    {
        const auto* re = inputs[first].data();
        const auto* im = first + 1 < inputs.size() ? inputs[first + 1].data() : nullptr;
        for (int p = 0; p < size; ++p)
            packed[(size_t) p] = { re[p], im != nullptr ? im[p] : 0.0f };
        fft->perform (packed.data(), spectrum.data(), false);
        for (int k = 0; k < size; ++k)
            spectrum[(size_t) k] *= response[(size_t) k];
        fft->perform (spectrum.data(), packed.data(), true);

        for (size_t ch = first; ch < std::min (first + 2, inputs.size()); ++ch)
        {
            const auto* x = inputs[ch].data();
            for (int p = taps; p < size; ++p)
            {
                const auto& z = packed[(size_t) p];
                run[(size_t) (2 * (p - taps))] = x[p - pairs];
                run[(size_t) (2 * (p - taps) + 1)] = ch == first ? z.real() : z.imag();
            }
            out.points ((int) ch, run.data(), 2 * hop);
        }
    }
    for (auto& input : inputs)
        std::copy (input.end() - taps, input.end(), input.begin());
    filled = 0;
}
} // namespace render
