/*
 * Builds a repeatable stereo test mix at any sample rate. Drums, bass, a chord triad, hi-hats and
 * hiss are synthesised sample by sample from time alone, then scaled by a level for each section.
 * Finally the whole mix is normalised so the louder channel peaks at 0.95. Noise comes from a
 * stateless hash of sample index and stream, drawn at 48 kHz and interpolated, so its sound does
 * not depend on the output rate. Only the oscillator phases and the hiss filter carry state from
 * one sample to the next.
 */
#include "PeerMaterial.h"

#include <algorithm>
#include <cmath>

namespace orvo::bench
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double drawRate = 48000.0;
constexpr double beatSeconds = 0.5; // 120 bpm
constexpr int beatsPerBar = 4;
constexpr int barsPerSection = 16;

// White noise in -1..1 at the draw rate, by index: the same value whatever
// order it is asked for in.
double whiteAt (std::uint64_t index, std::uint64_t stream) noexcept
{
    // Index and stream are mixed through xor-shift and multiply steps, so the same pair always
    // yields the same value; the two channels use streams 1 and 2 so their noise differs.
    std::uint64_t z = index * 0x9E3779B97F4A7C15ull + stream * 0xD1B54A32D192ED03ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits span 0 to 2^53 − 1; dividing by 2^52 gives 0 to just under 2, and
    // subtracting 1 maps that to −1 up to just under 1.
    return (double) (z >> 11) / (double) (1ull << 52) - 1.0;
}

double noiseAt (double t, std::uint64_t stream) noexcept
{
    // Example at 44.1 kHz, second sample: t·48000 ≈ 1.088, so the result is about 0.912 of draw 1
    // plus 0.088 of draw 2; at 48 kHz the fraction is 0 and each draw is read exactly.
    const double at = t * drawRate;
    const double whole = std::floor (at);
    const double fraction = at - whole;
    const auto i = (std::uint64_t) whole;
    return whiteAt (i, stream) * (1.0 - fraction) + whiteAt (i + 1, stream) * fraction;
}

// Semitones from A of the bar's chord root: a four-bar progression.
double rootOfBar (long bar) noexcept
{
    static constexpr double roots[] = { 0.0, -4.0, 3.0, -2.0 };
    // bar is never negative here, so the index stays in 0..3 and the progression repeats every
    // four bars.
    return roots[bar % 4];
}

double frequency (double semitonesFromA, double octaveOfA) noexcept
{
    return octaveOfA * std::pow (2.0, semitonesFromA / 12.0);
}
} // namespace

PeerMaterial makePeerMaterial (double sampleRate, double seconds)
{
    const auto length = (size_t) std::llround (seconds * sampleRate);
    PeerMaterial m;
    m.left.resize (length);
    m.right.resize (length);

    // Section levels in dB: verse, chorus, break, louder chorus.
    static constexpr double sectionDb[] = { -3.0, 0.0, -6.0, 1.0 };
    // Bars last 2 s, so a 16-bar section lasts 32 s and the four section levels cycle every 128 s.
    const double barSeconds = beatSeconds * beatsPerBar;

    // Phases accumulate, so that a change of note does not click.
    double bassPhase = 0.0, chordPhase[3] = { 0.0, 0.0, 0.0 };
    double hiss[2] = { 0.0, 0.0 };
    // Coefficient of a one-pole low-pass near 9 kHz; at 48 kHz it is exp(−1.178) ≈ 0.31.
    const double hissCoefficient = std::exp (-twoPi * 9000.0 / sampleRate);

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const long bar = (long) (t / barSeconds);
        const long beat = (long) (t / beatSeconds);
        const double inBeat = t - (double) beat * beatSeconds;
        const double inEighth = std::fmod (inBeat, 0.5 * beatSeconds);
        // Example: t = 40 s gives bar 20, section 1, 0 dB and level 1; a verse's −3 dB gives about
        // 0.708.
        const double level = std::pow (10.0, sectionDb[(bar / barsPerSection) % 4] / 20.0);
        const double root = rootOfBar (bar);

        // The kick's pitch term starts at 148 Hz on the beat and falls toward 48 Hz, while its
        // body decays.
        const double kick =
            std::exp (-inBeat * 16.0) * std::sin (twoPi * (48.0 + 100.0 * std::exp (-inBeat * 35.0)) * inBeat);
        // Beats count from 0, so the odd ones are the second and fourth of each bar.
        const double snareEnvelope = beat % 2 == 1 ? std::exp (-inBeat * 22.0) : 0.0;
        // inEighth restarts every 0.25 s, so the hat envelope retriggers on every eighth note.
        const double hatEnvelope = std::exp (-inEighth * 90.0);

        bassPhase += twoPi * frequency (root, 55.0) / sampleRate;
        const double bass = std::sin (bassPhase) + 0.3 * std::sin (2.0 * bassPhase);
        static constexpr double chordSteps[3] = { 0.0, 4.0, 7.0 };
        double chord = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            chordPhase[k] += twoPi * frequency (root + chordSteps[k], 220.0) / sampleRate;
            chord += std::sin (chordPhase[k]) + 0.25 * std::sin (3.0 * chordPhase[k]);
        }

        double out[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double noise = noiseAt (t, (std::uint64_t) ch + 1);
            // hiss is the low-passed noise; noise minus hiss is the high part, which the hats use.
            hiss[ch] = noise + (hiss[ch] - noise) * hissCoefficient;
            // The chord sits slightly right of centre: 0.9 on the left, 1.1 on the right.
            const double pan = ch == 0 ? 0.9 : 1.1;
            out[ch] = level
                      * (0.42 * kick + 0.22 * bass + 0.07 * pan * chord + 0.25 * snareEnvelope * noise
                         + 0.05 * hatEnvelope * (noise - hiss[ch]) + 0.01 * hiss[ch]);
        }
        m.left[i] = (float) out[0];
        m.right[i] = (float) out[1];
    }

    // Peaks just under full scale, as a mix handed to mastering might.
    float largest = 0.0f;
    for (size_t i = 0; i < length; ++i)
        largest = std::max ({ largest, std::abs (m.left[i]), std::abs (m.right[i]) });
    // Empty or silent material is left as it is, which avoids a division by zero.
    if (largest > 0.0f)
    {
        const float scale = 0.95f / largest;
        for (size_t i = 0; i < length; ++i)
        {
            m.left[i] *= scale;
            m.right[i] *= scale;
        }
    }
    return m;
}
} // namespace orvo::bench
