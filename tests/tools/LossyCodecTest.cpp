/*
 * Feeds a two-second stereo tone through render::LossyRoundTrip in odd-sized blocks and checks the
 * decoded result at several rates: rate, length, pitch counted by zero crossings, and level. A
 * second test writes preview files. It checks that nothing reaches disk until commitPreview, then
 * reads each committed file with libavformat for codec, channel count and duration. The last test
 * feeds comma-separated codec lists to render::parseLossyCodecs.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include "tools/render/io/LossyCodec.h"

// The FFmpeg headers are C, so they need C linkage.
extern "C"
{
#include <libavformat/avformat.h>
}

namespace
{
using namespace orvo::test;
using render::LossyCodec;

constexpr double toneHz = 1000.0;
constexpr float toneAmplitude = 0.5f;
constexpr double seconds = 2.0;

// Both channels get the same sine; at 44.1 kHz that is 88200 frames.
render::AudioData tone (double rate)
{
    render::AudioData audio;
    audio.sampleRate = rate;
    const auto length = (int) (seconds * rate);
    const auto wave = sine (toneHz, rate, length, toneAmplitude);
    audio.samples.setSize (2, length);
    for (int ch = 0; ch < 2; ++ch)
        audio.samples.copyFrom (ch, 0, wave.data(), length);
    return audio;
}

// Encodes and decodes audio in blocks of an odd size, as a render hands them on.
render::AudioData roundTrip (LossyCodec codec,
                             const render::AudioData& audio,
                             const std::optional<juce::File>& preview,
                             bool commit,
                             juce::String& error)
{
    // The decoded audio is gathered here at the master's rate.
    render::MemorySink decoded (audio.sampleRate);
    auto trip = render::LossyRoundTrip::create (codec,
                                                audio.samples.getNumChannels(),
                                                audio.sampleRate,
                                                decoded,
                                                preview,
                                                error);
    // A failed create returns empty audio; callers learn of the failure only through error.
    if (trip == nullptr)
        return {};
    // 777 frames do not line up with codec frame sizes, so blocks straddle frames: 88200 frames
    // make 113 full blocks and a last one of 399.
    constexpr int block = 777;
    for (int start = 0; start < audio.samples.getNumSamples(); start += block)
    {
        const auto n = juce::jmin (block, audio.samples.getNumSamples() - start);
        juce::AudioBuffer<float> piece (2, n);
        for (int ch = 0; ch < 2; ++ch)
            piece.copyFrom (ch, 0, audio.samples, ch, start, n);
        if (! trip->write (piece, error))
            return {};
    }
    // The preview is committed only after finish, and only when asked; a failed finish skips the
    // commit.
    if (! trip->finish (error) || (commit && ! trip->commitPreview (error)))
        return {};
    return decoded.audio;
}

// Rising zero crossings of a channel between two frames: the tone's cycles.
int cycles (const juce::AudioBuffer<float>& audio, int from, int to)
{
    int count = 0;
    const auto* x = audio.getReadPointer (0);
    for (int i = from + 1; i < to; ++i)
        count += x[i - 1] < 0.0f && x[i] >= 0.0f;
    return count;
}

struct RoundTripCase
{
    LossyCodec codec;
    double rate;
};

class LossyRoundTrips : public ::testing::TestWithParam<RoundTripCase>
{
};

// The decode comes back at the master's rate (the tone's pitch unchanged,
// also where the codec ran at another rate), whole and at its level.
TEST_P (LossyRoundTrips, GiveBackTheToneAtTheMastersRate)
{
    const auto [codec, rate] = GetParam();
    const auto input = tone (rate);
    juce::String error;
    const auto output = roundTrip (codec, input, std::nullopt, false, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (output.sampleRate, rate);

    const auto n = output.samples.getNumSamples();
    // Encoder delay and the padded last frame add a little; nothing is lost.
    EXPECT_GE (n, input.samples.getNumSamples());
    // The upper bound is 0.2 s of extra frames, 8820 at 44.1 kHz.
    EXPECT_LT (n, input.samples.getNumSamples() + (int) (0.2 * rate));

    // One second from the middle: the encoder's delay is well behind it.
    const auto from = (int) (0.5 * rate), to = (int) (1.5 * rate);
    // Two cycles of slack; a decode played at the wrong rate, such as 44.1 kHz audio taken as 48
    // kHz, would count about 1088.
    EXPECT_NEAR (cycles (output.samples, from, to), (int) toneHz, 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto rms = output.samples.getRMSLevel (ch, from, to - from);
        // A sine's RMS is its amplitude over √2: 0.5 gives about 0.354, near -9.03 dB, and each
        // channel must be within 0.2 dB of that.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rms),
                     juce::Decibels::gainToDecibels (toneAmplitude / std::sqrt (2.0f)),
                     0.2)
            << render::specOf (codec).name << " channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Codecs,
                          LossyRoundTrips,
                          ::testing::Values (RoundTripCase{ LossyCodec::aac, 44100.0 },
                                             RoundTripCase{ LossyCodec::mp3, 44100.0 },
                                             RoundTripCase{ LossyCodec::opus, 44100.0 },
                                             RoundTripCase{ LossyCodec::vorbis, 48000.0 },
                                             RoundTripCase{ LossyCodec::aac, 96000.0 },
                                             RoundTripCase{ LossyCodec::mp3, 88200.0 }),
                          [] (const auto& named) {
                              // Test names join the codec's spec name and the rate, so a case
                              // reads like "mp3_88200".
                              return std::string (render::specOf (named.param.codec).name) + "_"
                                     + std::to_string ((int) named.param.rate);
                          });

class LossyPreviews : public ToolTest
{
};

// A preview is a file FFmpeg opens as the codec, of the master's length, and only
// once committed: a preview left uncommitted leaves nothing behind.
TEST_F (LossyPreviews, AreWholeFilesOfTheirCodecOnlyOnceCommitted)
{
    const auto input = tone (44100.0);
    for (const auto codec : render::allLossyCodecs())
    {
        const auto& spec = render::specOf (codec);
        const auto target = file (juce::String ("preview") + spec.extension);
        juce::String error;
        // An uncommitted preview must leave the test folder empty.
        roundTrip (codec, input, target, false, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << spec.name;

        roundTrip (codec, input, target, true, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        ASSERT_TRUE (target.existsAsFile()) << spec.name;

        AVFormatContext* format = nullptr;
        // avformat_open_input returns 0 on success, and the context is released by
        // avformat_close_input below.
        ASSERT_EQ (avformat_open_input (&format, target.getFullPathName().toRawUTF8(), nullptr, nullptr), 0);
        ASSERT_GE (avformat_find_stream_info (format, nullptr), 0);
        ASSERT_EQ (format->nb_streams, 1u);
        const auto* parameters = format->streams[0]->codecpar;
        // The spec's name must match FFmpeg's own name for the codec.
        EXPECT_STREQ (avcodec_get_name (parameters->codec_id), spec.name);
        EXPECT_EQ (parameters->ch_layout.nb_channels, 2);
        // The duration is in AV_TIME_BASE units and is turned into seconds, to be within 0.1 s of
        // the tone's 2 s.
        EXPECT_NEAR ((double) format->duration / AV_TIME_BASE, seconds, 0.1) << spec.name;
        avformat_close_input (&format);
        // Deleting the preview lets the next codec's uncommitted run find an empty folder again.
        target.deleteFile();
    }
}

TEST (LossyCodecNames, AreParsedAsAListInAnyCase)
{
    struct Case
    {
        const char* text;
        std::vector<LossyCodec> codecs; // empty: refused
    };
    // Case and spaces after commas are ignored, and a repeated name counts once. One unknown name
    // refuses the whole list, and an empty text or a lone comma is refused too.
    const Case cases[]{
        { "aac", { LossyCodec::aac } },
        { "AAC, Opus,vorbis", { LossyCodec::aac, LossyCodec::opus, LossyCodec::vorbis } },
        { "mp3,mp3", { LossyCodec::mp3 } },
        { "aac,flac", {} },
        { "", {} },
        { ",", {} },
    };
    for (const auto& c : cases)
    {
        std::vector<LossyCodec> codecs;
        juce::String error;
        const auto ok = render::parseLossyCodecs (c.text, codecs, error);
        // Parsing succeeds exactly when the case expects a non-empty list.
        EXPECT_EQ (ok, ! c.codecs.empty()) << c.text;
        if (ok)
            EXPECT_EQ (codecs, c.codecs) << c.text;
        else
            EXPECT_TRUE (error.contains ("aac, mp3, opus and vorbis")) << error;
    }
}
} // namespace
