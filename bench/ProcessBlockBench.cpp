#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Two seconds of drum, bass and chord material with some hiss that loops
// under the blocks. It is the same sound at every rate: the hiss is white
// noise with the same level per hertz, cut at 20 kHz, so a higher rate adds
// samples but no ultrasonic noise for the limiters to chase.
std::vector<float> material (double sampleRate, unsigned seed)
{
    const int length = (int) (2.0 * sampleRate);
    std::vector<float> out ((size_t) length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    constexpr double twoPi = 6.283185307179586;
    const double beat = 0.5 * sampleRate;

    // Second-order Butterworth low-pass at 20 kHz (bilinear), on noise whose
    // level grows with the rate as its band does.
    const double k = std::tan (0.5 * twoPi * 20000.0 / sampleRate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
    const double hissLevel = 0.05 * std::sqrt (sampleRate / 48000.0);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double inBeat = std::fmod ((double) i, beat) / sampleRate;
        const double kick =
            std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);
        const double chord =
            0.12 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 330.0 * t));
        const double white = hissLevel * noise (rng);
        const double hiss = b0 * white + s1;
        s1 = b1 * white - a1 * hiss + s2;
        s2 = b2 * white - a2 * hiss;
        out[(size_t) i] = (float) (0.5 * kick + 0.3 * std::sin (twoPi * 55.0 * t) + chord + hiss);
    }
    return out;
}

using Setting = std::vector<std::pair<const char*, float>>;

// The defaults, the heavy setting and the corners of the controls, each a
// change from the defaults. Choices and switches take their index or 0 / 1.
const std::vector<std::pair<std::string, Setting>>& settingsTable()
{
    static const std::vector<std::pair<std::string, Setting>> table = {
        { "default", {} },
        { "threshold-9", { { ParamIds::threshold, -9.0f } } },
        { "heavy",
          { { ParamIds::threshold, -12.0f },
            { ParamIds::clipDrive, 6.0f },
            { ParamIds::bite, 50.0f },
            { ParamIds::split, 1.0f },
            { ParamIds::bass, 60.0f },
            { ParamIds::mode, 2.0f } } },
        { "hardclip", { { ParamIds::clipDrive, 6.0f }, { ParamIds::clipMode, 1.0f } } },
        { "softclip", { { ParamIds::clipDrive, 6.0f } } },
        { "punch", { { ParamIds::mode, 1.0f } } },
        { "loud", { { ParamIds::mode, 2.0f } } },
        { "split-bass100", { { ParamIds::split, 1.0f }, { ParamIds::bass, 100.0f } } },
        { "bite100", { { ParamIds::bite, 100.0f } } },
        { "lookahead0.5", { { ParamIds::lookahead, 0.5f } } },
        { "lookahead4", { { ParamIds::lookahead, 4.0f } } },
        { "fixed-release", { { ParamIds::autoRelease, 0.0f }, { ParamIds::release, 50.0f } } },
    };
    return table;
}

void setParameter (OrvoAudioProcessor& processor, const char* id, float value)
{
    if (auto* p = processor.parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// The whole plug-in on stereo blocks of the material; "realtime" is seconds
// of audio processed per second of CPU.
void processBlock (benchmark::State& state, const Setting& setting, double sampleRate, int blockSize)
{
    // The parameter tree wants a message manager; it lives until the process
    // exits (JUCE's own shutdown order does not suit a static here).
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);

    OrvoAudioProcessor processor;
    for (const auto& [id, value] : setting)
        setParameter (processor, id, value);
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

// processBlock/SETTING/rate:R/block:B: every setting at 48 and 96 kHz with
// 512-sample blocks; the defaults and the heavy setting also at 44.1 kHz and
// with 64- and 4096-sample blocks.
const bool registered = []
{
    for (const auto& [name, setting] : settingsTable())
    {
        const bool everyShape = name == "default" || name == "heavy";
        for (const int rate : { 44100, 48000, 96000 })
            for (const int block : { 64, 512, 4096 })
            {
                if (! everyShape && (rate == 44100 || block != 512))
                    continue;
                const auto label =
                    "processBlock/" + name + "/rate:" + std::to_string (rate) + "/block:" + std::to_string (block);
                benchmark::RegisterBenchmark (label.c_str(), processBlock, setting, (double) rate, block)
                    ->Unit (benchmark::kMicrosecond);
            }
    }
    return true;
}();
} // namespace
