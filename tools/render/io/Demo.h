#pragma once

#include "tools/render/io/AudioFiles.h"
#include "tools/render/io/AudioFormats.h"

namespace render
{
constexpr double demoSeconds = 30.0;
constexpr double demoSampleRate = 48000.0;

// A deterministic stereo piece of music-like material: drums, bass and
// chords at 120 bpm, a quieter intro and a fuller second half, peaking near
// -3 dBFS. The same arguments always give the same samples.
AudioData makeDemo (double sampleRate = demoSampleRate, double seconds = demoSeconds);

// The same demo written to file as it is made, in bounded memory whatever its length.
bool writeDemo (
    const juce::File& file, const OutputFormat& format, double sampleRate, double seconds, juce::String& error);
} // namespace render
