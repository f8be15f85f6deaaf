#pragma once

#include <cstdint>
#include <vector>

// Test signals, all deterministic.
namespace orvo::test
{
std::vector<float> sine (double frequency, double sampleRate, int length, float amplitude, double phase = 0.0);
std::vector<float> impulse (int length, int position, float amplitude = 1.0f);
std::vector<float> constant (int length, float value);
// Uniform white noise in [-amplitude, amplitude] from a fixed seed.
std::vector<float> noise (int length, float amplitude, std::uint32_t seed);
// A few seconds of drum-, bass- and chord-like material peaking near `peak`.
std::vector<float> musicLike (double sampleRate, int length, float peak, std::uint32_t seed = 1);
} // namespace orvo::test
