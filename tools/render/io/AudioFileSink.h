#pragma once

#include "tools/render/io/AudioFormats.h"
#include "tools/render/io/AudioStream.h"
#include "tools/render/io/CheckedFile.h"
#include "tools/render/io/PendingFile.h"
#include "tools/render/io/Tags.h"

#include <memory>
#include <optional>
#include <vector>

struct sf_private_tag;

namespace render
{
// Writes a WAV, FLAC or AIFF file as the audio arrives, into a temporary file
// beside the target; the target changes only when commit() moves the finished
// file into place. Until then an error, a destructor or an interrupting signal
// removes the temporary file.
//
// Integer words are written as the nearest step of the word, so samples that a
// Quantiser has already reduced are stored exactly.
class AudioFileSink final : public AudioSink
{
public:
    // Null, with a message naming the target, when it cannot be written. A
    // WAV expected to pass 4 GB gets an RF64 header.
    static std::unique_ptr<AudioFileSink> create (const juce::File& target,
                                                  const OutputFormat& format,
                                                  int numChannels,
                                                  double sampleRate,
                                                  juce::String& error,
                                                  juce::int64 expectedLength = 0);
    ~AudioFileSink() override;

    // Before the first write: the tags the file carries, as far as its format holds them.
    bool setTags (const Tags& tags, juce::String& error);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // Completes the temporary file and lets go of the encoder; the file stays
    // pending until commit(). commit() closes it too when this was not called.
    bool close (juce::String& error);
    bool commit (juce::String& error);

private:
    AudioFileSink (const juce::File& target);

    juce::File target;
    PendingFile temporary;
    // libsndfile writes through it, so that no failed write goes unseen (a
    // FLAC's last frames are written only when it is closed).
    std::unique_ptr<CheckedFile> file;
    sf_private_tag* handle = nullptr;
    OutputFormat format;
    Tags tags;
    std::vector<int> intFrames;
    std::vector<float> floatFrames;
};

// Why a file of this format cannot hold frames of audio, or nothing when it
// can: an AIFF counts its bytes in 32 bits, so it stops short of 4 GB (a WAV
// that large gets an RF64 header, FLAC has no such limit).
juce::String sizeRefusal (const juce::File& file, const OutputFormat& format, int numChannels, juce::int64 frames);

// Says why file cannot be written, or nothing when it can.
juce::String checkWritable (const juce::File& file);
} // namespace render
