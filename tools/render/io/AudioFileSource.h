#pragma once

#include "tools/render/io/AudioFormats.h"
#include "tools/render/io/AudioStream.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

namespace render
{
// A mono or stereo WAV, AIFF or FLAC file read from disk block by block.
// Nothing is sized from what the header claims: a header that announces more
// than the file holds is read as far as the file goes and reported truncated.
//
// The decoder is always asked for the same chunks from the first frame on,
// whatever block size the caller reads in: a damaged FLAC then yields the
// same frames on every pass. A decode error ends the audio where it happened
// and the file counts as damaged (reported as truncated, with the frame).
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
    juce::String failure() const override { return readFailure; }

    // What a first read to the end found: this reader then delivers exactly
    // that many frames or fails, and reaches a frame of a damaged file by
    // decoding up to it (seeking in one may land elsewhere).
    void expect (juce::int64 framesHeld, bool damagedFile);

    WordLength getWordLength() const noexcept { return wordLength; }
    FileFormat getFileFormat() const noexcept { return fileFormat; }

    // Holds less audio than it should: truncated, or damaged. Known as soon
    // as the header is read for WAV and AIFF, once the end has been reached
    // for FLAC (its decoder finds out as it goes).
    bool isTruncated() const noexcept;
    bool isDamaged() const noexcept { return damagedAt >= 0; }
    // "IN is truncated: its header announces … but the file holds …", or
    // "IN is damaged: a decode error at frame … (…)".
    juce::String describeTruncation() const;

    // Samples that are not numbers (NaN) or infinite, as far as the file has
    // been read: each is read as silence, so that nothing after the reader
    // sees one. An input that holds any is damaged unless the user says
    // otherwise.
    juce::int64 getNonfiniteSamples() const noexcept { return nonfinite; }
    // "IN holds 10 samples that are NaN or infinite, the first at frame …
    // (… s) in channel 1"; empty when there are none.
    juce::String describeNonfinite() const;

    // Frames the decoder is asked for at a time.
    static constexpr int chunkFrames = 1024;

private:
    AudioFileSource() = default;
    bool openHandle (juce::String& error, SF_INFO* info);
    // Decodes the next chunk; false at the end of the audio.
    bool decodeChunk();
    // Replaces each sample of the chunk that is not finite with silence and counts it.
    void silenceNonfinite (int frames) noexcept;

    juce::File path;
    sf_private_tag* handle = nullptr;
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0, announced = 0, position = 0;
    juce::int64 framesAtEnd = -1; // where reading ended, once it has
    juce::int64 decoded = 0;      // frames the decoder has delivered since the start
    juce::int64 damagedAt = -1;   // the first frame of the chunk a decode error spoiled
    juce::String decodeError;
    juce::int64 expectedFrames = -1; // from a first read, when known
    bool seekByDecoding = false;
    juce::String readFailure;
    WordLength wordLength = WordLength::int24;
    FileFormat fileFormat = FileFormat::wav;
    juce::int64 nonfinite = 0, firstNonfiniteFrame = -1, nonfiniteCountedTo = 0;
    int firstNonfiniteChannel = 0;
    std::vector<float> chunk; // interleaved
    int chunkUsed = 0, chunkFilled = 0;
};

// The whole file in memory: for short files (tests, the demo).
bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error);
} // namespace render
