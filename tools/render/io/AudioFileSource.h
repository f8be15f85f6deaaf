#pragma once

#include "tools/render/io/AudioFormats.h"
#include "tools/render/io/AudioStream.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;

namespace render
{
// A mono or stereo WAV, AIFF or FLAC file read from disk block by block.
// Nothing is sized from what the header claims: a header that announces more
// than the file holds is read as far as the file goes and reported truncated.
class AudioFileSource final : public AudioSource
{
public:
    // Null, with a message naming the file, when it cannot be read.
    static std::unique_ptr<AudioFileSource> open (const juce::File& file, juce::String& error);
    ~AudioFileSource() override;

    int getNumChannels() const override { return channels; }
    double getSampleRate() const override { return sampleRate; }
    juce::int64 getLengthInSamples() const override { return length; }
    bool seek (juce::int64 frame, juce::String& error) override;
    int read (juce::AudioBuffer<float>& block, int numSamples) override;

    WordLength getWordLength() const noexcept { return wordLength; }
    FileFormat getFileFormat() const noexcept { return fileFormat; }

    // Known as soon as the header is read for WAV and AIFF, once the end has
    // been reached for FLAC (its decoder finds out as it goes).
    bool isTruncated() const noexcept;
    // "IN is truncated: its header announces … but the file holds …".
    juce::String describeTruncation() const;

private:
    AudioFileSource() = default;

    juce::File path;
    sf_private_tag* handle = nullptr;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0, announced = 0, position = 0;
    juce::int64 framesAtEnd = -1; // where reading ended, once it has
    WordLength wordLength = WordLength::int24;
    FileFormat fileFormat = FileFormat::wav;
    std::vector<float> interleaved;
};

// The whole file in memory: for short files (tests, the demo).
bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error);
} // namespace render
