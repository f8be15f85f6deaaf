/*
 * Times streaming a 20-second stereo noise file from disk through the render tool's reader, a
 * 16-bit dithering quantiser and a file writer, in 512-sample blocks, once writing WAV and once
 * FLAC. inputFile writes the input to the temp folder once per process, and every iteration then
 * reopens it. So each iteration's time covers opening, reading, quantising, writing and committing
 * the whole file. The output file is rewritten by every iteration and deleted once timing ends.
 */
#include "tools/render/io/AudioFiles.h"
#include "tools/render/io/Dither.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double streamRate = 48000.0;
constexpr int streamSeconds = 20;
constexpr int streamBlock = 512;

// A 24-bit stereo WAV of noise, made once.
const juce::File& inputFile()
{
    static const auto file = []
    {
        const auto f =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvo-bench-stream.wav");
        render::AudioData audio;
        audio.sampleRate = streamRate;
        audio.samples.setSize (2, streamSeconds * (int) streamRate);
        // A fixed seed gives the same noise on every run, so timings compare across runs.
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
                audio.samples.setSample (ch, i, noise (rng));
        juce::String error;
        render::writeAudioFile (f, audio, {}, error);
        return f;
    }();
    return file;
}

// The tool's file path without the plug-in: read the input from disk in host
// blocks, dither to 16 bits and write the output. range(0): 0 WAV, 1 FLAC.
// "realtime" is seconds of audio per second.
void fileStream (benchmark::State& state)
{
    const auto& input = inputFile();
    render::OutputFormat format;
    format.file = state.range (0) == 0 ? render::FileFormat::wav : render::FileFormat::flac;
    format.word = render::WordLength::int16;
    const auto output = input.getSiblingFile (state.range (0) == 0 ? "orvo-bench-out.wav" : "orvo-bench-out.flac");

    for (auto _ : state)
    {
        juce::String error;
        auto source = render::AudioFileSource::open (input, error);
        auto sink = render::AudioFileSink::create (output, format, 2, streamRate, error);
        if (source == nullptr || sink == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        // Wraps the sink by reference, so the sink must outlive it; samples pass through it and
        // are quantised to the format's 16-bit word length before reaching the sink.
        render::QuantisingSink quantised (*sink, 2, format);
        juce::AudioBuffer<float> block (2, streamBlock);
        // read returns the number of frames it filled, and the loop ends on zero; firstSamples
        // hands on only those n frames, so a short final block is written at its true length.
        for (int n; (n = source->read (block, streamBlock)) > 0;)
            quantised.write (render::firstSamples (block, 2, n), error);
        sink->commit (error);
    }
    output.deleteFile();

    state.counters["realtime"] =
        benchmark::Counter ((double) streamSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (fileStream)->ArgName ("flac")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
