#include "engine/Limiter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double benchSampleRate = 48000.0;
constexpr int benchBlockSize = 512;
constexpr int benchChannels = 2;
constexpr int signalLength = 1 << 16;

// Loud enough that the brick wall, the shaping and the automatic release all
// work all the time: a bass line, a chord and a decaying noise hit per beat,
// about 8 dB over the ceiling.
std::vector<float> makeSignal (int channel)
{
    std::vector<float> s ((size_t) signalLength);
    std::uint32_t seed = 12345u + (std::uint32_t) channel;
    const double twoPi = 6.283185307179586;
    const int beat = (int) (0.25 * benchSampleRate);

    for (int i = 0; i < signalLength; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double white = (double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0;
        const double t = i / benchSampleRate;
        const double hit = std::exp (-(double) (i % beat) / (0.03 * benchSampleRate));
        s[(size_t) i] = (float) (0.9 * std::sin (twoPi * 55.0 * t) + 0.5 * std::sin (twoPi * 440.0 * t + channel)
                                 + 1.2 * hit * white);
    }
    return s;
}

// One limiter on 512-sample stereo blocks of the hot signal.
void runLimiter (benchmark::State& state, orvo::Limiter& limiter)
{
    const std::vector<float> sources[benchChannels] = { makeSignal (0), makeSignal (1) };
    std::vector<float> buffers[benchChannels] = { std::vector<float> (benchBlockSize),
                                                  std::vector<float> (benchBlockSize) };
    float* channels[benchChannels] = { buffers[0].data(), buffers[1].data() };
    int position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < benchChannels; ++ch)
            std::copy_n (sources[ch].data() + position, benchBlockSize, buffers[ch].data());
        position = (position + benchBlockSize) % signalLength;

        limiter.process (channels, benchChannels, benchBlockSize, nullptr);
        benchmark::DoNotOptimize (buffers[0].data());
        benchmark::DoNotOptimize (buffers[1].data());
    }

    // Seconds of audio per second of CPU.
    state.counters["realtime"] =
        benchmark::Counter (benchBlockSize / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Default settings: the main limiter's case, shaping and automatic release.
void limiterDefault (benchmark::State& state)
{
    orvo::Limiter limiter;
    limiter.setWideKernels (state.range (0) != 0);
    limiter.prepare (benchSampleRate);
    limiter.setSettings (orvo::Settings{});
    runLimiter (state, limiter);
}

// The chain's split limiter with split bass off: ceiling 40 dB up, it only
// delays the sound.
void limiterIdle (benchmark::State& state)
{
    orvo::Limiter limiter;
    limiter.prepare (benchSampleRate);
    orvo::Settings s;
    s.ceilingDb = 40.0f;
    limiter.setSettings (s);
    runLimiter (state, limiter);
}

// The chain's ceiling limiter: 1 ms maximum look-ahead, no shaping, 25 ms.
void limiterCeiling (benchmark::State& state)
{
    orvo::Limiter limiter;
    limiter.setMaxLookaheadMs (1.0);
    limiter.prepare (benchSampleRate);
    orvo::Settings s;
    s.lookaheadMs = 1.0f;
    s.shape = false;
    s.releaseMs = 25.0f;
    limiter.setSettings (s);
    runLimiter (state, limiter);
}
} // namespace

// Argument 1: the wide (AVX2) kernels where the processor has them; 0: the
// baseline build that every other processor runs.
BENCHMARK (limiterDefault)->Name ("Limiter/default/48k/stereo/512")->Arg (1)->Arg (0);
BENCHMARK (limiterIdle)->Name ("Limiter/idle/48k/stereo/512");
BENCHMARK (limiterCeiling)->Name ("Limiter/ceiling/48k/stereo/512");
