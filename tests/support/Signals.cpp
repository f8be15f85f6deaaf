/*
 * Builds float test signals from closed formulas or from an mt19937 seeded by the caller, so equal
 * arguments always give equal samples; the music-like mix is summed in double and normalised so
 * its largest magnitude equals peak.
 */
#include "support/Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace orvo::test
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
}

std::vector<float> sine (double frequency, double sampleRate, int length, float amplitude, double phase)
{
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (twoPi * frequency * i / sampleRate + phase);
    return out;
}

std::vector<float> impulse (int length, int position, float amplitude)
{
    std::vector<float> out ((size_t) length, 0.0f);
    // A position outside the signal leaves it silent instead of writing past its end.
    if (position >= 0 && position < length)
        out[(size_t) position] = amplitude;
    return out;
}

std::vector<float> constant (int length, float value)
{
    return std::vector<float> ((size_t) length, value);
}

std::vector<float> noise (int length, float amplitude, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) length);
    for (auto& s : out)
        s = dist (rng);
    return out;
}

std::vector<float> musicLike (double sampleRate, int length, float peak, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> mix ((size_t) length, 0.0);

    // At 48000 Hz a beat is 24000 samples and a bar of four beats 96000; the chord root changes
    // each bar and cycles through all four.
    const double beat = 0.5 * sampleRate; // 120 bpm
    const double chordRoots[] = { 220.0, 174.61, 261.63, 196.0 };

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // Seconds since the current beat began, which restarts both decays on every beat.
        const double inBeat = std::fmod ((double) i, beat) / sampleRate;
        const int bar = (int) (i / (4.0 * beat)) % 4;

        const double kick =
            std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);
        // Shifted half a beat, so the hat's burst falls midway between kicks.
        const double offBeat = std::fmod ((double) i + beat * 0.5, beat) / sampleRate;
        const double hat = std::exp (-offBeat * 60.0) * dist (rng) * 0.25;
        // A quarter of the root: the bass sits two octaves below the chord.
        const double bass = 0.45 * std::sin (twoPi * chordRoots[bar] * 0.25 * t);

        double chord = 0.0;
        for (double ratio : { 1.0, 1.26, 1.5 })
            chord += 0.12 * std::sin (twoPi * chordRoots[bar] * ratio * t);

        mix[(size_t) i] = 0.9 * kick + hat + bass + chord;
    }

    // The floor keeps the division finite when the length is zero.
    double maxAbs = 1.0e-12;
    for (double s : mix)
        maxAbs = std::max (maxAbs, std::abs (s));

    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = (float) (mix[(size_t) i] / maxAbs * peak);
    return out;
}
} // namespace orvo::test
