#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double materialSeconds = 2.0;

// The hiss: white noise drawn at 48 kHz and cut at 20 kHz (second-order
// Butterworth, bilinear), then read at the rate asked for through a
// Hann-windowed sinc. Every rate hears the same noise, not a fresh draw:
// with a fresh draw a peak near the ceiling tipped one way at one rate and
// the other way at another, and the limiters' workload with it.
std::vector<double> hiss (double sampleRate, unsigned seed)
{
    constexpr double drawRate = 48000.0;
    constexpr double level = 0.05;
    constexpr int reach = 32; // sinc lobes each side

    const int drawn = (int) (materialSeconds * drawRate);
    std::vector<double> noise ((size_t) drawn);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    const double k = std::tan (0.5 * twoPi * 20000.0 / drawRate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
    const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
    double s1 = 0.0, s2 = 0.0;
    for (auto& x : noise)
    {
        const double white = level * uniform (rng);
        x = b0 * white + s1;
        s1 = b1 * white - a1 * x + s2;
        s2 = b2 * white - a2 * x;
    }

    const int length = (int) (materialSeconds * sampleRate);
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        // The draw loops, as the material does.
        const double at = i * drawRate / sampleRate;
        const double whole = std::floor (at);
        const double fraction = at - whole;
        if (fraction == 0.0)
        {
            out[(size_t) i] = noise[(size_t) whole % (size_t) drawn];
            continue;
        }
        double sum = 0.0;
        const double sinePart = std::sin (0.5 * twoPi * fraction);
        for (int j = -reach + 1; j <= reach; ++j)
        {
            const double d = fraction - j; // distance from draw whole + j
            const double sinc = (j % 2 == 0 ? 1.0 : -1.0) * sinePart / (0.5 * twoPi * d); // sin (pi d) / (pi d)
            const double window = 0.5 + 0.5 * std::cos (0.5 * twoPi * d / reach);
            const auto index = (size_t) (((long long) whole + j + drawn) % drawn);
            sum += noise[index] * sinc * window;
        }
        out[(size_t) i] = sum;
    }
    return out;
}

// Two seconds of drum, bass and chord material with some hiss that loops
// under the blocks. It is the same sound at every rate, so that a higher
// rate adds samples and nothing else for the limiters to chase.
std::vector<float> material (double sampleRate, unsigned seed)
{
    const auto noise = hiss (sampleRate, seed);
    std::vector<float> out (noise.size());
    const double beat = 0.5 * sampleRate;

    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        const double inBeat = std::fmod ((double) i, beat) / sampleRate;
        const double kick =
            std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);
        const double chord =
            0.12 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 330.0 * t));
        out[i] = (float) (0.5 * kick + 0.3 * std::sin (twoPi * 55.0 * t) + chord + noise[i]);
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
        // Wrapping inside a block, so that the loop is the material's two
        // seconds at every rate and block size.
        for (int done = 0; done < blockSize;)
        {
            const int length = std::min (blockSize - done, (int) (left.size() - position));
            buffer.copyFrom (0, done, left.data() + position, length);
            buffer.copyFrom (1, done, right.data() + position, length);
            done += length;
            position = (position + (size_t) length) % left.size();
        }

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.counters["realtime"] =
        benchmark::Counter (blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole plug-in on the stereo audio file named by ORVO_BENCH_FILE, once
// through in blocks of blockSize, the file read outside the clock ten
// seconds at a time: what scripts/bench-peers.sh sets beside the peers.
void processFile (benchmark::State& state, const Setting& setting, const std::string& path, int blockSize)
{
    static auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);

    for (auto _ : state)
    {
        state.PauseTiming();
        SF_INFO info{};
        SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
        if (file == nullptr || info.channels != 2 || info.frames <= 0)
        {
            if (file != nullptr)
                sf_close (file);
            state.SkipWithError ("ORVO_BENCH_FILE is not a readable stereo audio file");
            return;
        }
        OrvoAudioProcessor processor;
        for (const auto& [id, value] : setting)
            setParameter (processor, id, value);
        processor.prepareToPlay (info.samplerate, blockSize);

        const auto chunkFrames = (sf_count_t) info.samplerate * 10;
        std::vector<float> frames ((size_t) (2 * chunkFrames));
        juce::AudioBuffer<float> chunk (2, (int) chunkFrames);
        juce::MidiBuffer midi;
        sf_count_t total = 0;
        for (;;)
        {
            const sf_count_t n = sf_readf_float (file, frames.data(), chunkFrames);
            if (n <= 0)
                break;
            for (sf_count_t i = 0; i < n; ++i)
            {
                chunk.setSample (0, (int) i, frames[(size_t) (2 * i)]);
                chunk.setSample (1, (int) i, frames[(size_t) (2 * i + 1)]);
            }
            state.ResumeTiming();
            for (sf_count_t at = 0; at < n; at += blockSize)
            {
                const int length = (int) std::min<sf_count_t> (blockSize, n - at);
                juce::AudioBuffer<float> block (chunk.getArrayOfWritePointers(), 2, (int) at, length);
                processor.processBlock (block, midi);
            }
            benchmark::DoNotOptimize (chunk.getReadPointer (0));
            benchmark::ClobberMemory();
            state.PauseTiming();
            total += n;
        }
        sf_close (file);
        state.counters["realtime"] = benchmark::Counter ((double) total / info.samplerate, benchmark::Counter::kIsRate);
        state.ResumeTiming();
    }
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

    // processFile/SETTING/block:512, with ORVO_BENCH_FILE set.
    if (const char* path = std::getenv ("ORVO_BENCH_FILE"); path != nullptr && *path != 0)
        for (const auto& [name, setting] : settingsTable())
        {
            const auto label = "processFile/" + name + "/block:512";
            benchmark::RegisterBenchmark (label.c_str(), processFile, setting, std::string (path), 512)
                ->Unit (benchmark::kMillisecond)
                ->Iterations (1);
        }
    return true;
}();
} // namespace
