#pragma once

#include <cstdint>
#include <vector>

namespace orvo::bench
{
// Music-like stereo material for comparing limiters: four-to-the-floor
// drums, a bass line and chords that move every bar, hi-hats and some
// hiss, in sections whose levels differ by a few dB, peaking just under
// full scale. Deterministic, and the same sound at every rate: the noise is
// drawn at 48 kHz and read at other rates by linear interpolation.
struct PeerMaterial
{
    std::vector<float> left, right;
};

PeerMaterial makePeerMaterial (double sampleRate, double seconds);
} // namespace orvo::bench
