#pragma once

#include "tools/render/hosting/HostedPlugin.h"
#include "tools/render/io/AudioStream.h"
#include "tools/render/measure/FeedReader.h"

#include <functional>

class OrvoAudioProcessor;

namespace render
{
constexpr int defaultBlockSize = 512;
constexpr int maxBlockSize = 16384;
// The rates the plug-in is built for; its loudness filters need a Nyquist
// frequency well above 1.7 kHz and its dry history holds about 0.17 s at 384 kHz.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

struct RenderJob
{
    AudioSource* source = nullptr; // rewound and read to its end
    int blockSize = defaultBlockSize;
    juce::MemoryBlock state; // the plug-in's own state blob
    // Fed the same state and blocks alongside the hosted instance, for the
    // pictures and the plug-in's own readings; may be null.
    OrvoAudioProcessor* companion = nullptr;
    // Sees the input as it is read, to measure it in the same pass; may be null.
    AudioSink* inputTap = nullptr;
    std::function<void (double)> progress; // 0 … 1; may be empty
};

struct RenderResult
{
    int latency = 0;
    juce::int64 length = 0; // frames read, and written
    FeedTrace trace;
};

// Streams the source through the hosted plug-in in blocks of the job's size,
// then flushes the latency with silence; output drops the latency from the
// front, so it lines up with the input sample for sample and has its length.
// Memory does not grow with the length.
bool renderThrough (
    HostedPlugin& hosted, const RenderJob& job, AudioSink& output, RenderResult& result, juce::String& error);

// The same for a signal in memory, into memory (short inputs, tests).
bool renderToMemory (HostedPlugin& hosted,
                     RenderJob job,
                     const AudioData& input,
                     AudioData& output,
                     RenderResult& result,
                     juce::String& error);

// Says why a rate cannot be rendered, or nothing.
juce::String checkSampleRate (double sampleRate);
} // namespace render
