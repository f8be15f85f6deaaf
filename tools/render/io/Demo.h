#pragma once

#include "tools/render/io/AudioFiles.h"

namespace render
{
constexpr double demoSeconds = 30.0;
constexpr double demoSampleRate = 48000.0;

// A deterministic stereo piece of music-like material: drums, bass and
// chords at 120 bpm, a quieter intro and a fuller second half, peaking near
// -3 dBFS. The same arguments always give the same samples.
AudioData makeDemo (double sampleRate = demoSampleRate, double seconds = demoSeconds);
} // namespace render
