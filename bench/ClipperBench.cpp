#include "engine/Clipper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double benchSampleRate = 48000.0;
constexpr int benchBlock = 512;

// Stereo 512-sample blocks of a sine driven 6 dB into the clipper, switched
// on (soft or hard) or off from the start (so at rest, as both clippers are
// at default settings); the "realtime" counter is seconds of audio processed
// per second of CPU. The copy of the source into the block is counted too.
void clipperProcess (benchmark::State& state)
{
    orvo::Clipper clipper;
    clipper.prepare (benchSampleRate, benchBlock);
    clipper.hard = state.range (0) != 0;
    clipper.mixTarget = state.range (1) != 0 ? 1.0f : 0.0f;

    std::vector<float> source (benchBlock), left (benchBlock), right (benchBlock);
    for (int i = 0; i < benchBlock; ++i)
        source[(size_t) i] = 2.0f * (float) std::sin (6.283185307179586 * 440.0 * i / benchSampleRate);

    float* channels[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        left = source;
        right = source;
        clipper.process (channels, 2, benchBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] =
        benchmark::Counter (benchBlock / benchSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (clipperProcess)->ArgNames ({ "hard", "on" })->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 0, 0 });
