#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace render
{
struct AudioData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;

    double seconds() const { return sampleRate > 0.0 ? samples.getNumSamples() / sampleRate : 0.0; }
};

enum class SampleFormat
{
    pcm24,
    float32
};

// WAV, AIFF or FLAC, mono or stereo. False with a message otherwise.
bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error);

// Says why file cannot be written, or nothing when it can.
juce::String checkWritable (const juce::File& file);

// Writes a WAV file through a temporary file beside it, renamed into place
// only once complete, so a failure never leaves a half-written file.
bool writeWav (const juce::File& file, const AudioData& audio, SampleFormat format, juce::String& error);

// Writes bytes the same way.
bool writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data, juce::String& error);
} // namespace render
