#pragma once

#include "tools/render/AudioFiles.h"
#include "tools/render/FeedReader.h"
#include "tools/render/HostedPlugin.h"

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
    const AudioData* input = nullptr;
    int blockSize = defaultBlockSize;
    juce::MemoryBlock state; // the plug-in's own state blob
    // Fed the same state and blocks alongside the hosted instance, for the
    // pictures and the plug-in's own readings; may be null.
    OrvoAudioProcessor* companion = nullptr;
    std::function<void (double)> progress; // 0 … 1; may be empty
};

struct RenderResult
{
    AudioData output;
    int latency = 0;
    FeedTrace trace;
};

// Runs the input through the hosted plug-in in blocks of the job's size, then
// flushes the latency with silence and drops it from the front, so the output
// lines up with the input sample for sample and has the same length.
bool renderThrough (HostedPlugin& hosted, const RenderJob& job, RenderResult& result, juce::String& error);

// Says why a rate cannot be rendered, or nothing.
juce::String checkSampleRate (double sampleRate);
} // namespace render
