/*
 * Synthesises a fixed 120 bpm stereo demo from drums, a filtered saw bass and a triangle pad, then
 * scales it so its peak sits at targetPeakDb. DemoGenerator produces samples in order from its own
 * counters and filter states, so two new generators at one rate give identical output. makeDemo
 * renders everything into memory and scales by the measured peak. writeDemo instead runs a first
 * generator only to find the gain, then a second one block by block through dither into the sink,
 * so memory stays at one block.
 */
#include "tools/render/io/Demo.h"

#include "tools/render/io/AudioFileSink.h"
#include "tools/render/io/Dither.h"

#include <cmath>
#include <cstdint>

namespace render
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double beatSeconds = 0.5; // 120 bpm
constexpr int beatsPerBar = 4;
constexpr double introSeconds = 4.0;
constexpr float targetPeakDb = -3.0f;

// A, F, C, G: roots and triads as MIDI notes.
constexpr int bassRoots[] = { 45, 41, 48, 43 };
constexpr int chords[][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } };

double noteHz (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

// Small fixed generator so the demo is the same on every machine.
class Noise
{
public:
    float next()
    {
        // Xorshift steps on a nonzero seed never reach zero, so the sequence cannot stall.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state to [-1, 1): 0 gives -1 and 2^32-1 gives just under 1.
        return (float) state / 2147483648.0f - 1.0f;
    }

private:
    std::uint32_t state = 0x2545f491u;
};

struct Voice
{
    float left = 0.0f, right = 0.0f;
};

float kick (double t)
{
    // The phase is the integral of a frequency of 45 + 90·e^(-30t) Hz, so the pitch falls from 135
    // Hz at the hit towards 45 Hz.
    const auto phase = twoPi * (45.0 * t + 90.0 * (1.0 - std::exp (-t * 30.0)) / 30.0);
    return (float) (std::sin (phase) * std::exp (-t * 9.0));
}

float snare (double t, float noise)
{
    return (float) ((0.6 * noise + 0.4 * std::sin (twoPi * 190.0 * t)) * std::exp (-t * 18.0));
}

float hat (double t, float noise)
{
    return (float) (noise * std::exp (-t * 70.0));
}

// Naive saw, softened later by a one-pole low-pass.
float saw (double hz, double t)
{
    const auto x = hz * t;
    return (float) (2.0 * (x - std::floor (x)) - 1.0);
}

float triangle (double hz, double t)
{
    const auto x = hz * t;
    // Four times the distance to the nearest whole cycle, minus one, gives a triangle from -1 to
    // 1.
    return (float) (4.0 * std::abs (x - std::floor (x + 0.5)) - 1.0);
}
// The demo's samples in order, before its level is set; the same from every
// new generator.
class DemoGenerator
{
public:
    explicit DemoGenerator (double rate)
        : sampleRate (rate)
        , bassCoefficient ((float) (1.0 - std::exp (-twoPi * 400.0 / rate)))
        , hatCoefficient ((float) (1.0 - std::exp (-twoPi * 6000.0 / rate)))
    {
    }

    void render (float* left, float* right, int count)
    {
        // Position keeps counting across calls, so consecutive blocks continue the same piece.
        for (int i = 0; i < count; ++i, ++position)
        {
            const auto mix = next ((double) position / sampleRate);
            left[i] = mix.left;
            right[i] = mix.right;
        }
    }

private:
    Voice next (double t)
    {
        // Example: t = 5.3 s gives beat 10, inBeat 0.3, bar 2, beatInBar 2, the second eighth with
        // inEighth 0.05, chord 2 and the full mix, since t ≥ 4 s.
        const auto beat = (int) std::floor (t / beatSeconds);
        const auto inBeat = t - beat * beatSeconds;
        const auto bar = beat / beatsPerBar;
        const auto beatInBar = beat % beatsPerBar;
        const auto eighth = inBeat >= beatSeconds / 2;
        const auto inEighth = eighth ? inBeat - beatSeconds / 2 : inBeat;
        const auto chord = bar % 4;
        const bool full = t >= introSeconds;

        // Drawn on every sample, intro included, so the noise sequence depends only on the sample
        // index.
        const auto white = noise.next();
        Voice mix;

        if (full)
        {
            // Kick on 1 and 3 (and an extra push before every second bar), snare on 2 and 4.
            float drums = 0.0f;
            if (beatInBar % 2 == 0)
                drums += 0.9f * kick (inBeat);
            if (beatInBar == 3 && eighth && bar % 2 == 1)
                drums += 0.6f * kick (inEighth);
            if (beatInBar % 2 == 1)
                drums += 0.45f * snare (inBeat, white);
            mix.left += drums;
            mix.right += drums;

            // hatState follows the noise through a one-pole low-pass at about 6 kHz; subtracting
            // it leaves the noise above that, which is what the hat is made of.
            hatState += hatCoefficient * (white - hatState);
            const auto hatSample = 0.18f * hat (inEighth, white - hatState);
            mix.left += 0.7f * hatSample;
            // The hat is louder on the right (1.0 against 0.7), placing it right of centre.
            mix.right += hatSample;

            // Bass: the chord's root in eighths, an octave jump on the last one.
            const auto root = bassRoots[chord] + (beatInBar == 3 && eighth ? 12 : 0);
            const auto gate = (float) std::exp (-inEighth * 5.0);
            bassState += bassCoefficient * (saw (noteHz (root), t) - bassState);
            mix.left += 0.5f * gate * bassState;
            mix.right += 0.5f * gate * bassState;
        }

        // Chords: a soft pad, voices spread across the stereo field.
        const auto barTime = t - bar * beatsPerBar * beatSeconds;
        // The swell restarts at each bar, rising with a quarter-second time constant and then
        // fading slowly until the next bar.
        const auto swell = (float) ((1.0 - std::exp (-barTime * 4.0)) * std::exp (-barTime * 0.35));
        const auto padLevel = full ? 0.09f : 0.06f;
        for (int v = 0; v < 3; ++v)
        {
            const auto sample = padLevel * swell * triangle (noteHz (chords[chord][v]), t);
            // Pans are 0.25, 0.5 and 0.75, so the three chord notes go from left of centre to
            // right of centre.
            const auto pan = 0.25f + 0.25f * (float) v;
            mix.left += (1.0f - pan) * sample;
            mix.right += pan * sample;
        }
        return mix;
    }

    double sampleRate;
    juce::int64 position = 0;
    Noise noise;
    float bassState = 0.0f, hatState = 0.0f;
    float bassCoefficient, hatCoefficient;
};

juce::int64 demoLength (double sampleRate, double seconds)
{
    // Never shorter than one sample; 30 s at 48 kHz gives 1,440,000.
    return juce::jmax ((juce::int64) 1, (juce::int64) std::llround (seconds * sampleRate));
}

constexpr int demoBlock = 8192;

// The gain that brings the demo's peak to its level: one pass that keeps
// nothing but the peak.
float demoGain (double sampleRate, juce::int64 length)
{
    // A fresh generator gives exactly the samples that writeDemo's second generator will, so the
    // peak found here is the peak that is written.
    DemoGenerator generator (sampleRate);
    juce::AudioBuffer<float> block (2, demoBlock);
    float peak = 0.0f;
    for (juce::int64 done = 0; done < length; done += demoBlock)
    {
        const auto count = (int) juce::jmin ((juce::int64) demoBlock, length - done);
        generator.render (block.getWritePointer (0), block.getWritePointer (1), count);
        peak = juce::jmax (peak, block.getMagnitude (0, count));
    }
    // A silent demo keeps unit gain instead of dividing by zero.
    return peak > 0.0f ? juce::Decibels::decibelsToGain (targetPeakDb) / peak : 1.0f;
}
} // namespace

AudioData makeDemo (double sampleRate, double seconds)
{
    AudioData demo;
    demo.sampleRate = sampleRate;
    // The whole demo is held in one buffer, so its length must fit an int.
    const auto length = (int) demoLength (sampleRate, seconds);
    demo.samples.setSize (2, length);
    DemoGenerator (sampleRate).render (demo.samples.getWritePointer (0), demo.samples.getWritePointer (1), length);
    const auto peak = demo.samples.getMagnitude (0, length);
    if (peak > 0.0f)
        demo.samples.applyGain (juce::Decibels::decibelsToGain (targetPeakDb) / peak);
    return demo;
}

bool writeDemo (
    const juce::File& file, const OutputFormat& format, double sampleRate, double seconds, juce::String& error)
{
    const auto length = demoLength (sampleRate, seconds);
    auto sink = AudioFileSink::create (file, format, 2, sampleRate, error, length);
    if (sink == nullptr)
        return false;
    const auto gain = demoGain (sampleRate, length);
    DemoGenerator generator (sampleRate);
    // Each scaled block is quantised to the format's word length before it reaches the sink.
    QuantisingSink quantised (*sink, 2, format);
    juce::AudioBuffer<float> block (2, demoBlock);
    for (juce::int64 done = 0; done < length; done += demoBlock)
    {
        const auto count = (int) juce::jmin ((juce::int64) demoBlock, length - done);
        generator.render (block.getWritePointer (0), block.getWritePointer (1), count);
        block.applyGain (0, count, gain);
        if (! quantised.write (firstSamples (block, 2, count), error))
            return false;
    }
    // Nothing is final until commit; an early false return leaves the sink uncommitted.
    return sink->commit (error);
}
} // namespace render
