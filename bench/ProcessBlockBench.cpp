#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Two seconds of drum, bass and chord material that loops under the blocks.
std::vector<float> material (double sampleRate, unsigned seed)
{
    const int length = (int) (2.0 * sampleRate);
    std::vector<float> out ((size_t) length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    constexpr double twoPi = 6.283185307179586;
    const double beat = 0.5 * sampleRate;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double inBeat = std::fmod ((double) i, beat) / sampleRate;
        const double kick =
            std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);
        const double chord =
            0.12 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 330.0 * t));
        out[(size_t) i] = (float) (0.5 * kick + 0.3 * std::sin (twoPi * 55.0 * t) + chord) + 0.05f * noise (rng);
    }
    return out;
}

void setParameter (OrvoAudioProcessor& processor, const char* id, float value)
{
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// range(0): sample rate, range(1): block size, range(2): 0 defaults, 1 heavy.
void processBlock (benchmark::State& state)
{
    // The parameter tree wants a message manager; it lives until the process
    // exits (JUCE's own shutdown order does not suit a static here).
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);

    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    OrvoAudioProcessor processor;
    if (state.range (2) != 0)
    {
        setParameter (processor, ParamIds::threshold, -12.0f);
        setParameter (processor, ParamIds::clipDrive, 6.0f);
        setParameter (processor, ParamIds::bite, 50.0f);
        setParameter (processor, ParamIds::split, 1.0f);
        setParameter (processor, ParamIds::bass, 60.0f);
        setParameter (processor, ParamIds::mode, 2.0f);
    }
    processor.prepareToPlay (sampleRate, blockSize);

    const auto left = material (sampleRate, 1);
    const auto right = material (sampleRate, 2);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;

    for (auto _ : state)
    {
        if (position + (size_t) blockSize > left.size())
            position = 0;
        buffer.copyFrom (0, 0, left.data() + position, blockSize);
        buffer.copyFrom (1, 0, right.data() + position, blockSize);
        position += (size_t) blockSize;

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] =
        benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (processBlock)
    ->ArgNames ({ "rate", "block", "heavy" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512, 4096 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
