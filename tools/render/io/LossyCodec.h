#pragma once

#include "tools/render/io/AudioStream.h"
#include "tools/render/io/InterruptCleanup.h"

#include <memory>
#include <optional>
#include <vector>

namespace render
{
// The lossy codecs the streaming services re-encode a master with, at the
// bit rates they use.
enum class LossyCodec
{
    aac,
    mp3,
    opus,
    vorbis
};

struct LossyCodecSpec
{
    LossyCodec codec;
    const char* name;      // "aac", as the command line takes it
    const char* label;     // "AAC-LC 256 kb/s", as the report shows it
    const char* encoder;   // FFmpeg's encoder
    const char* muxer;     // FFmpeg's container for a preview
    const char* extension; // the preview's
    int bitRate;           // bits per second; Vorbis runs at a quality that averages about this
};

const LossyCodecSpec& specOf (LossyCodec codec);
const std::vector<LossyCodec>& allLossyCodecs();

// "aac,opus" in any order and case; false with a message naming what is accepted.
bool parseLossyCodecs (const juce::String& text, std::vector<LossyCodec>& codecs, juce::String& error);

// Encodes audio as it arrives with FFmpeg's encoder, decodes every packet at
// once and hands the decoded audio on, converted back to the rate it came
// in at, so that it can be measured like the master. Codecs that do not take
// that rate (Opus takes only 48 kHz) get the audio resampled to one they take.
// With a preview file the packets are also stored in the codec's container,
// in a temporary file beside it until commitPreview().
class LossyRoundTrip final : public AudioSink
{
public:
    static std::unique_ptr<LossyRoundTrip> create (LossyCodec codec,
                                                   int numChannels,
                                                   double sampleRate,
                                                   AudioSink& decoded,
                                                   const std::optional<juce::File>& preview,
                                                   juce::String& error);
    ~LossyRoundTrip() override;

    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // Drains the encoder, the decoder and both converters after the last block.
    bool finish (juce::String& error);
    // The rate the codec ran at.
    int codecRate() const noexcept;
    bool commitPreview (juce::String& error);

private:
    struct Codec;
    explicit LossyRoundTrip (std::unique_ptr<Codec>);
    std::unique_ptr<Codec> codec;
};
} // namespace render
