#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace render
{
// A whole signal in memory: short inputs, tests and the demo.
struct AudioData
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;

    double seconds() const { return sampleRate > 0.0 ? samples.getNumSamples() / sampleRate : 0.0; }
};

// Audio delivered block by block from its first frame, as many times as a job
// needs (every pass of a search reads the input again), so that memory does
// not grow with the length.
class AudioSource
{
public:
    virtual ~AudioSource() = default;

    virtual int getNumChannels() const = 0;
    virtual double getSampleRate() const = 0;
    // The frames expected, for progress; the source may deliver fewer.
    virtual juce::int64 getLengthInSamples() const = 0;

    // To a frame from the start (a piece of the input read on its own).
    virtual bool seek (juce::int64 frame, juce::String& error) = 0;
    // Back to the first frame.
    bool rewind (juce::String& error) { return seek (0, error); }
    // Fills the first numSamples frames of block (at least getNumChannels()
    // channels) and returns how many it filled: fewer only at the end.
    virtual int read (juce::AudioBuffer<float>& block, int numSamples) = 0;
    // Why reading stopped before the frames this source must deliver; empty
    // when it did not.
    virtual juce::String failure() const { return {}; }
};

// Takes audio block by block: a file being written, a meter, a buffer.
class AudioSink
{
public:
    virtual ~AudioSink() = default;
    // Every sample of block, all its channels.
    virtual bool write (const juce::AudioBuffer<float>& block, juce::String& error) = 0;
};

class MemorySource final : public AudioSource
{
public:
    explicit MemorySource (const AudioData& audio)
        : data (audio)
    {
    }

    int getNumChannels() const override { return data.samples.getNumChannels(); }
    double getSampleRate() const override { return data.sampleRate; }
    juce::int64 getLengthInSamples() const override { return data.samples.getNumSamples(); }
    bool seek (juce::int64 frame, juce::String& error) override;
    int read (juce::AudioBuffer<float>& block, int numSamples) override;

private:
    const AudioData& data;
    int position = 0;
};

// Collects everything written; the buffer grows as it goes.
class MemorySink final : public AudioSink
{
public:
    explicit MemorySink (double sampleRate) { audio.sampleRate = sampleRate; }
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;

    AudioData audio;

private:
    int used = 0, capacity = 0;
};

// Hands every block to each of its sinks in turn.
class SinkSet final : public AudioSink
{
public:
    SinkSet (std::initializer_list<AudioSink*> list)
        : sinks (list)
    {
    }
    void add (AudioSink& sink) { sinks.push_back (&sink); }
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;

private:
    std::vector<AudioSink*> sinks;
};

// A view of the first numSamples frames of block, without copying.
inline juce::AudioBuffer<float> firstSamples (juce::AudioBuffer<float>& block, int numChannels, int numSamples)
{
    return { block.getArrayOfWritePointers(), numChannels, numSamples };
}
} // namespace render
