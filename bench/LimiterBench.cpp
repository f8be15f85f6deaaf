#include "engine/HannSmoother.h"
#include "engine/Limiter.h"
#include "engine/LimiterStages.h"
#include "engine/TruePeakDetector.h"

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

// The stages alone, on the same signal, 512 stereo samples per iteration.

// Detector: both channels pushed and detected in runs of 64.
void stageDetector (benchmark::State& state)
{
    const bool wide = state.range (0) != 0 && orvo::Limiter::wideKernelsAvailable();
    const bool widest = state.range (0) == 2;
    const std::vector<float> sources[benchChannels] = { makeSignal (0), makeSignal (1) };
    orvo::TruePeakDetector detectors[benchChannels];
    alignas (64) float peaks[orvo::TruePeakDetector::maxDetectedRun + 16];
    int position = 0;
    for (auto _ : state)
    {
        for (int run = 0; run < benchBlockSize; run += orvo::TruePeakDetector::maxDetectedRun)
            for (int ch = 0; ch < benchChannels; ++ch)
            {
                auto& d = detectors[ch];
                const int first = d.push (sources[ch].data() + position + run, orvo::TruePeakDetector::maxDetectedRun);
                d.detect (wide, widest, first, orvo::TruePeakDetector::maxDetectedRun, peaks);
                benchmark::DoNotOptimize (peaks);
            }
        position = (position + benchBlockSize) % signalLength;
    }
    state.counters["realtime"] =
        benchmark::Counter (benchBlockSize / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The detected peaks of the signal, as the envelope and the gain stages see them.
std::vector<float> detectedPeaks()
{
    const std::vector<float> sources[benchChannels] = { makeSignal (0), makeSignal (1) };
    orvo::TruePeakDetector detectors[benchChannels];
    std::vector<float> out ((size_t) signalLength);
    alignas (64) float peaks[orvo::TruePeakDetector::maxDetectedRun + 16];
    constexpr int run = orvo::TruePeakDetector::maxDetectedRun;
    for (int at = 0; at + run <= signalLength; at += run)
        for (int ch = 0; ch < benchChannels; ++ch)
        {
            const int first = detectors[ch].push (sources[ch].data() + at, run);
            detectors[ch].detect (false, false, first, run, peaks);
            for (int i = 0; i < run; ++i)
                out[(size_t) (at + i)] = ch == 0 ? peaks[i] : std::max (out[(size_t) (at + i)], peaks[i]);
        }
    return out;
}

// Envelope: the 40 ms window, the attack and release, and the shaping gain.
void stageEnvelope (benchmark::State& state)
{
    const auto peaks = detectedPeaks();
    const int span = (int) std::lround (0.04 * benchSampleRate) + 1;
    std::vector<float> window ((size_t) span), suffix ((size_t) span), shapes ((size_t) benchBlockSize);
    orvo::PeakEnvelope envelope;
    envelope.window = window.data();
    envelope.suffix = suffix.data();
    envelope.span = span;
    envelope.sampleRate = benchSampleRate;
    envelope.attackCoefficient = std::exp (-1.0 / (0.005 * benchSampleRate));
    envelope.releaseScale = 2.0f;
    envelope.ceiling = 0.88f;
    envelope.shapeExponent = 0.5f;
    envelope.clear();
    int position = 0;
    for (auto _ : state)
    {
        orvo::PeakEnvelope e = envelope;
        for (int i = 0; i < benchBlockSize; ++i)
        {
            e.follow (peaks[(size_t) (position + i)], 0.1f);
            shapes[(size_t) i] = e.shapingGain();
        }
        envelope = e;
        benchmark::DoNotOptimize (shapes.data());
        position = (position + benchBlockSize) % signalLength;
    }
    state.counters["realtime"] =
        benchmark::Counter (benchBlockSize / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Brick-wall gain: the hold queue, the automatic release and the density,
// on the gains the peaks require.
void stageBrickWall (benchmark::State& state)
{
    const auto peaks = detectedPeaks();
    constexpr int ringSize = 4096;
    std::vector<float> values (ringSize), gains ((size_t) benchBlockSize);
    std::vector<std::int64_t> times (ringSize);
    orvo::BrickWallGain wall;
    wall.holdValues = values.data();
    wall.holdTimes = times.data();
    wall.mask = ringSize - 1;
    wall.holdSpan = 240;
    wall.sampleRate = benchSampleRate;
    wall.densityCoefficient = (float) std::exp (-1.0 / (0.15 * benchSampleRate));
    wall.clear();
    std::int64_t t = 0;
    for (auto _ : state)
    {
        orvo::BrickWallGain w = wall;
        for (int i = 0; i < benchBlockSize; ++i, ++t)
        {
            const float peak = peaks[(size_t) (t % signalLength)];
            const float required = peak > 0.88f ? 0.88f / peak : 1.0f;
            const float gain = w.step (required, t, w.releaseSeconds());
            gains[(size_t) i] = gain;
            w.followDensity (gain);
        }
        wall = w;
        benchmark::DoNotOptimize (gains.data());
    }
    state.counters["realtime"] =
        benchmark::Counter (benchBlockSize / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Gain writer: the Hann smoothing over the look-ahead, the rest of its work
// being copies.
void stageSmoother (benchmark::State& state)
{
    const auto peaks = detectedPeaks();
    std::vector<float> gains ((size_t) signalLength + 512);
    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = std::min (1.0f, 0.88f / std::max (peaks[i % (size_t) signalLength], 1e-3f));
    const int points = (int) std::lround (0.005 * benchSampleRate) + 1;
    orvo::HannSmoother smoother;
    smoother.prepare (points, 64);
    smoother.setPoints (points);
    alignas (16) float out[64];
    std::int64_t t = 0;
    for (auto _ : state)
    {
        for (int run = 0; run < benchBlockSize; run += 64, t += 64)
        {
            smoother.process (t, gains.data() + (t % (signalLength - 64)), 64, out);
            benchmark::DoNotOptimize (out);
        }
    }
    state.counters["realtime"] =
        benchmark::Counter (benchBlockSize / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Argument 1: the wide (AVX2) kernels where the processor has them; 0: the
// baseline build that every other processor runs.
BENCHMARK (limiterDefault)->Name ("Limiter/default/48k/stereo/512")->Arg (1)->Arg (0);
BENCHMARK (limiterIdle)->Name ("Limiter/idle/48k/stereo/512");
BENCHMARK (limiterCeiling)->Name ("Limiter/ceiling/48k/stereo/512");

// Argument 0: baseline, 1: AVX2, 2: AVX-512 where the processor has them.
BENCHMARK (stageDetector)->Name ("LimiterStage/detector/48k/stereo/512")->Arg (2)->Arg (1)->Arg (0);
BENCHMARK (stageEnvelope)->Name ("LimiterStage/envelope/48k/512");
BENCHMARK (stageBrickWall)->Name ("LimiterStage/brickwall/48k/512");
BENCHMARK (stageSmoother)->Name ("LimiterStage/smoother/48k/512");
