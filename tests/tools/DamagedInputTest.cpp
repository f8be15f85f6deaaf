#include "ToolHarness.h"

#include "tools/render/io/AudioFileSource.h"

#include <FLAC/stream_encoder.h>

#include <cmath>

namespace
{
using namespace orvo::test;

constexpr int totalFrames = 22 * 44100;
// The damage sits past the first piece a search renders on its own, so a
// piece starts inside the audio that is there.
constexpr size_t damagedFrame = 574; // at 15 s
// Not a multiple of the block sizes below: a reader that buffers part of a
// FLAC frame then meets the damage in the middle of a host block.
constexpr unsigned flacBlock = 1152;

// A stereo 16-bit FLAC written by libFLAC, with where each of its frames starts.
struct CraftedFlac
{
    juce::MemoryBlock bytes;
    std::vector<size_t> frameOffsets; // byte offset of each audio frame
};

FLAC__StreamEncoderWriteStatus collect (
    const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned samples, unsigned, void* data)
{
    auto& flac = *static_cast<CraftedFlac*> (data);
    if (samples > 0)
        flac.frameOffsets.push_back (flac.bytes.getSize());
    flac.bytes.append (buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

CraftedFlac craftFlac()
{
    CraftedFlac flac;
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    FLAC__stream_encoder_set_blocksize (encoder, flacBlock);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, totalFrames);
    EXPECT_EQ (FLAC__stream_encoder_init_stream (encoder, collect, nullptr, nullptr, nullptr, &flac),
               FLAC__STREAM_ENCODER_INIT_STATUS_OK);

    std::vector<FLAC__int32> samples (2 * totalFrames);
    std::uint32_t seed = 1;
    for (int i = 0; i < totalFrames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto hiss = (int) ((seed >> 16) % 2000) - 1000;
        samples[(size_t) (2 * i)] = (int) (9000.0 * std::sin (i * 0.031)) + hiss;
        samples[(size_t) (2 * i + 1)] = (int) (7000.0 * std::sin (i * 0.047)) - hiss;
    }
    EXPECT_TRUE (FLAC__stream_encoder_process_interleaved (encoder, samples.data(), totalFrames));
    EXPECT_TRUE (FLAC__stream_encoder_finish (encoder));
    FLAC__stream_encoder_delete (encoder);
    return flac;
}

class DamagedInput : public ToolTest
{
protected:
    juce::int64 framesIn (const juce::String& name)
    {
        juce::String error;
        const auto source = render::AudioFileSource::open (file (name), error);
        return source == nullptr ? -1 : source->getLengthInSamples();
    }
};

juce::int64 frameNamedIn (const juce::String& message)
{
    return message.fromFirstOccurrenceOf ("decoding fails at frame ", false, false).getLargeIntValue();
}
} // namespace

// A damaged frame or a cut stream: the render holds the audio before the
// damage, the same at every host block size, whether or not a search reads the
// file in pieces, and it is a failure unless asked for.
TEST_F (DamagedInput, EveryPassReadsTheSameFramesAndTheDamageIsNamed)
{
    const auto flac = craftFlac();
    ASSERT_GT (flac.frameOffsets.size(), damagedFrame + 1);
    const auto damagedStart = (juce::int64) (damagedFrame * flacBlock);

    auto damaged = flac.bytes;
    auto* bytes = static_cast<juce::uint8*> (damaged.getData());
    const auto middle = (flac.frameOffsets[damagedFrame] + flac.frameOffsets[damagedFrame + 1]) / 2;
    for (size_t i = middle; i < middle + 48; ++i)
        bytes[i] ^= 0x5a;
    const juce::MemoryBlock cut (flac.bytes.getData(), flac.frameOffsets[damagedFrame] + 100);

    for (const auto& [name, data] : { std::pair{ "damaged.flac", damaged }, std::pair{ "cut.flac", cut } })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (file (name).replaceWithData (data.getData(), data.getSize()));

        const auto refused = runTool ({ path (name), path (juce::String ("refused-") + name + ".wav") });
        EXPECT_EQ (refused.exitCode, 1);
        EXPECT_TRUE (refused.err.contains ("is damaged or cut short: decoding fails at frame")) << refused.err;
        // Found to within one read of the frame that holds the damage, never after it.
        const auto named = frameNamedIn (refused.err);
        EXPECT_LE (named, damagedStart);
        EXPECT_GT (named, damagedStart - (juce::int64) (flacBlock + render::AudioFileSource::chunkFrames));

        for (const auto* block : { "64", "512", "4096" })
            for (const bool search : { false, juce::String (block) == "512" })
            {
                SCOPED_TRACE (juce::String ("block ") + block + (search ? " with a target" : ""));
                juce::StringArray args{ path (name), path ("out.wav"), "--allow-truncated", "--block", block };
                if (search)
                    args.addArray ({ "--target-lufs", "-20", "--closest", "--jobs", "2" });
                const auto run = runTool (args);
                EXPECT_TRUE (run.exitCode == 0 || (search && run.exitCode == 3)) << run.err;
                EXPECT_EQ (frameNamedIn (run.err), named) << run.err;
                EXPECT_EQ (framesIn ("out.wav"), named);
                file ("out.wav").deleteFile();
            }
    }
}
