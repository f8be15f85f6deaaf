#include "ToolHarness.h"

#include "support/Signals.h"

#include <cstdlib>

namespace
{
using namespace orvo::test;

constexpr int frames = 5000; // what each crafted file really holds: 16-bit stereo

void put32le (juce::MemoryOutputStream& out, juce::uint32 value)
{
    out.writeInt ((int) value);
}

// A 16-bit WAV of `frames` frames whose header says what the case asks.
struct WavHeader
{
    juce::uint32 riffSize = 0; // 0: the true size
    juce::uint32 dataSize = frames * 4;
    int channels = 2;
    juce::uint32 rate = 48000;
    juce::MemoryBlock chunkBeforeData; // a whole chunk, header included
};

juce::MemoryBlock craftWav (const WavHeader& h)
{
    juce::MemoryOutputStream body;
    body.write ("WAVEfmt ", 8);
    put32le (body, 16);
    body.writeShort (1);
    body.writeShort ((short) h.channels);
    put32le (body, h.rate);
    put32le (body, h.rate * (juce::uint32) h.channels * 2);
    body.writeShort ((short) (h.channels * 2));
    body.writeShort (16);
    body.write (h.chunkBeforeData.getData(), h.chunkBeforeData.getSize());
    body.write ("data", 4);
    put32le (body, h.dataSize);
    for (int i = 0; i < frames * 2; ++i)
        body.writeShort ((short) ((i * 37) % 2000 - 1000));

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    put32le (file, h.riffSize != 0 ? h.riffSize : (juce::uint32) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

WavHeader withSizes (juce::uint32 riffSize, juce::uint32 dataSize)
{
    WavHeader h;
    h.riffSize = riffSize;
    h.dataSize = dataSize;
    return h;
}

WavHeader withFormat (int channels, juce::uint32 rate)
{
    WavHeader h;
    h.channels = channels;
    h.rate = rate;
    return h;
}

// A LIST chunk that announces `size` bytes and holds `payload`.
WavHeader withListChunk (juce::uint32 size, const juce::MemoryBlock& payload)
{
    WavHeader h;
    juce::MemoryOutputStream out;
    out.write ("LIST", 4);
    put32le (out, size);
    out << payload;
    h.chunkBeforeData = out.getMemoryBlock();
    return h;
}

class RenderHostileFiles : public ToolTest
{
protected:
    // A true 16-bit stereo FLAC or AIFF of `frames` frames, as bytes.
    juce::MemoryBlock writtenFile (const juce::String& name)
    {
        render::AudioData audio;
        audio.sampleRate = 48000.0;
        audio.samples.setSize (2, frames);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto part = noise (frames, 0.3f, (std::uint32_t) ch + 1);
            audio.samples.copyFrom (ch, 0, part.data(), frames);
        }
        render::OutputFormat format;
        format.file = *render::fileFormatOf (file (name));
        format.word = render::WordLength::int16;
        juce::String error;
        EXPECT_TRUE (render::writeAudioFile (file (name), audio, format, error)) << error;
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        file (name).deleteFile();
        return bytes;
    }

    static juce::MemoryBlock firstHalf (const juce::MemoryBlock& bytes)
    {
        return { bytes.getData(), bytes.getSize() / 2 };
    }

    // STREAMINFO's 36-bit total sample count.
    static juce::MemoryBlock flacAnnouncing (juce::MemoryBlock bytes, juce::uint64 total)
    {
        auto* b = static_cast<juce::uint8*> (bytes.getData());
        b[21] = (juce::uint8) ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + i] = (juce::uint8) (total >> (24 - 8 * i));
        return bytes;
    }

    // The COMM chunk's frame count, big-endian.
    static juce::MemoryBlock aiffAnnouncing (juce::MemoryBlock bytes, juce::uint32 total)
    {
        auto* start = static_cast<juce::uint8*> (bytes.getData());
        auto* b = std::search (start, start + bytes.getSize(), "COMM", "COMM" + 4) + 10;
        for (int i = 0; i < 4; ++i)
            b[i] = (juce::uint8) (total >> (24 - 8 * i));
        return bytes;
    }

    juce::int64 framesIn (const juce::String& name)
    {
        juce::String error;
        const auto source = render::AudioFileSource::open (file (name), error);
        return source == nullptr ? -1 : source->getLengthInSamples();
    }
};
} // namespace

// Whatever the header says: a clear message or the audio that is there, never
// more memory than the blocks need. Nothing is written unless the render succeeds.
TEST_F (RenderHostileFiles, EachHeaderGetsAClearAnswer)
{
    const auto flac = writtenFile ("in.flac");
    const auto aiff = writtenFile ("in.aiff");
    const auto truncatedWav = "is truncated: its header announces 10000 frames (0.21 s) but the file holds 5000 frames";

    struct Case
    {
        const char* what;
        const char* name;
        juce::MemoryBlock bytes;
        const char* message; // empty: renders all `frames`
        bool allowTruncated = false;
    };
    const Case cases[] = {
        { "data claims twice what is there", "a.wav", craftWav (withSizes (0, frames * 8)), truncatedWav },
        { "the same, allowed", "a.wav", craftWav (withSizes (0, frames * 8)), "", true },
        { "sizes of 0xFFFFFFFF: up to the end", "b.wav", craftWav (withSizes (0xffffffff, 0xffffffff)), "" },
        { "odd chunk with its pad byte", "c.wav", craftWav (withListChunk (3, juce::MemoryBlock ("abc", 4))), "" },
        { "odd chunk without its pad byte",
          "d.wav",
          craftWav (withListChunk (3, juce::MemoryBlock ("abc", 3))),
          "is not a WAV, AIFF or FLAC" },
        { "chunk of almost 4 GB",
          "e.wav",
          craftWav (withListChunk (0xfffffff0, juce::MemoryBlock ("abcd", 4))),
          "is not a WAV, AIFF or FLAC" },
        { "zero channels", "f.wav", craftWav (withFormat (0, 48000)), "is not a WAV, AIFF or FLAC" },
        { "rate of zero", "g.wav", craftWav (withFormat (2, 0)), "is not a WAV, AIFF or FLAC" },
        { "rate of a billion",
          "h.wav",
          craftWav (withFormat (2, 1000000000)),
          "does not accept a sample rate of 1000000000 Hz" },
        { "FLAC announcing 2^36 frames",
          "i.flac",
          flacAnnouncing (flac, 0xfffffffffull),
          "is truncated: its header announces 68719476735 frames" },
        { "the same, allowed", "i.flac", flacAnnouncing (flac, 0xfffffffffull), "", true },
        { "FLAC cut in half", "j.flac", firstHalf (flac), "is damaged or cut short: decoding fails at frame 0" },
        { "AIFF announcing more frames",
          "k.aiff",
          aiffAnnouncing (aiff, 1000000),
          "is truncated: its header announces 1000000 frames" },
        { "AIFF cut in half", "l.aiff", firstHalf (aiff), "is truncated" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file (c.name).replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        juce::StringArray args{ path (c.name), path ("out.wav") };
        if (c.allowTruncated)
            args.add ("--allow-truncated");
        const auto run = runTool (args);

        if (juce::String (c.message).isEmpty())
        {
            ASSERT_EQ (run.exitCode, 0) << run.err;
            EXPECT_EQ (framesIn ("out.wav"), frames);
            EXPECT_EQ (run.err.contains ("truncated"), c.allowTruncated) << run.err;
        }
        else
        {
            EXPECT_NE (run.exitCode, 0);
            EXPECT_TRUE (run.err.contains (c.message)) << run.err;
            // A truncated input is rendered as far as it goes, and still fails.
            const auto message = juce::String (c.message);
            const auto rendered = message.contains ("is truncated") && ! message.contains ("holds 0 frames");
            EXPECT_EQ (file ("out.wav").exists(), rendered);
            if (rendered)
            {
                EXPECT_GT (framesIn ("out.wav"), 0);
            }
        }
        file ("out.wav").deleteFile();
    }
}

// The header that made the old reader claim gigabytes, in a process of its
// own, against the same file with a true header: a fixed bound would measure
// the build (a sanitizer's own memory) instead of the reader.
TEST_F (RenderHostileFiles, AHeaderAnnouncingGigabytesStaysSmall)
{
    const auto intact = writtenFile ("in.flac");
    const auto bytes = flacAnnouncing (intact, 0xfffffffffull);
    ASSERT_TRUE (file ("intact.flac").replaceWithData (intact.getData(), intact.getSize()));
    ASSERT_TRUE (file ("huge.flac").replaceWithData (bytes.getData(), bytes.getSize()));
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer's tracer dies (SIGSEGV in the runtime) at the end of a
    // render started from this test, and only from here; this test measures
    // memory, the others check for leaks.
    struct NoLeakCheck
    {
        juce::String before{ std::getenv ("ASAN_OPTIONS") };
        NoLeakCheck() { ::setenv ("ASAN_OPTIONS", (before + ":detect_leaks=0").toRawUTF8(), 1); }
        ~NoLeakCheck() { ::setenv ("ASAN_OPTIONS", before.toRawUTF8(), 1); }
    } const noLeakCheck;
#endif
    const auto render = [&] (const juce::String& name)
    {
        return waitForToolProcess (startToolProcess ({ path (name + ".flac"),
                                                       path (name + ".wav"),
                                                       "--allow-truncated",
                                                       "--plugin",
                                                       testBundle.getFullPathName() },
                                                     file ("log.txt")));
    };
    const auto baseline = render ("intact");
    ASSERT_EQ (baseline.exitCode, 0) << file ("log.txt").loadFileAsString();
    const auto end = render ("huge");
    EXPECT_EQ (end.exitCode, 0) << file ("log.txt").loadFileAsString();
    EXPECT_LT (end.peakResidentKb, baseline.peakResidentKb + 64 * 1024)
        << "baseline " << baseline.peakResidentKb << " KB";
}
