#include "ToolHarness.h"

#include "support/Signals.h"

#include <complex>
#include <sndfile.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;

// A file as libsndfile reads it back: its format code and its samples.
struct ReadBack
{
    int format = 0;
    std::vector<std::vector<double>> channels;
};

ReadBack readBack (const juce::File& file)
{
    ReadBack result;
    SF_INFO info{};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        return result;
    result.format = info.format;
    std::vector<double> frames ((size_t) (info.frames * info.channels));
    const auto got = sf_readf_double (handle, frames.data(), info.frames);
    sf_close (handle);
    result.channels.assign ((size_t) info.channels, std::vector<double> ((size_t) got));
    for (size_t i = 0; i < (size_t) got; ++i)
        for (size_t ch = 0; ch < result.channels.size(); ++ch)
            result.channels[ch][i] = frames[i * result.channels.size() + ch];
    return result;
}

// |X_k|^2 of the DFT of x at bin k.
double binPower (const std::vector<double>& x, int k)
{
    std::complex<double> sum;
    const auto w = -2.0 * juce::MathConstants<double>::pi * k / (double) x.size();
    for (size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar (1.0, w * (double) n);
    return std::norm (sum);
}

class OutputFormats : public ToolTest
{
protected:
    // Renders in.wav with --set bite=0 and the extra arguments.
    void renderTo (const juce::String& out, juce::StringArray extra)
    {
        juce::StringArray args{ path ("in.wav"), path (out), "--set", "bite=0" };
        args.addArray (extra);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }
};
} // namespace

// Each format and word length reads back as that word length, within half a
// step of the same render kept in float.
TEST_F (OutputFormats, EachFormatKeepsItsWordLengthAndItsContent)
{
    writeWav ("in.wav", { musicLike (rate, 24000, 0.7f, 1), musicLike (rate, 24000, 0.7f, 2) }, rate, true);
    renderTo ("reference.wav", { "--bits", "32f" });
    const auto reference = readBack (file ("reference.wav"));
    ASSERT_EQ (reference.channels.size(), 2u);

    struct Case
    {
        const char* name;
        const char* bits;
        int container, word;
        double step;
    };
    const Case cases[] = {
        { "out16.flac", "16", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 0x1p-15 },
        { "out24.flac", "24", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 0x1p-23 },
        { "out16.wav", "16", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 0x1p-15 },
        { "out24.wav", "24", SF_FORMAT_WAV, SF_FORMAT_PCM_24, 0x1p-23 },
        { "out32.wav", "32f", SF_FORMAT_WAVEX, SF_FORMAT_FLOAT, 0.0 },
        { "out24.aiff", "24", SF_FORMAT_AIFF, SF_FORMAT_PCM_24, 0x1p-23 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        renderTo (c.name, { "--bits", c.bits, "--dither", "none" });
        const auto written = readBack (file (c.name));
        EXPECT_EQ (written.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ (written.format & SF_FORMAT_SUBMASK, c.word);
        ASSERT_EQ (written.channels.size(), 2u);
        ASSERT_EQ (written.channels[0].size(), reference.channels[0].size());
        double worst = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < written.channels[ch].size(); ++i)
                worst = std::max (worst, std::abs (written.channels[ch][i] - reference.channels[ch][i]));
        EXPECT_LE (worst, c.step / 2 + 1e-9);
    }
}

// Readers warn about or refuse float data behind a plain format tag: the
// header is WAVE_FORMAT_EXTENSIBLE (0xFFFE) whose sub-format is the IEEE
// float GUID 00000003-0000-0010-8000-00AA00389B71.
TEST_F (OutputFormats, FloatWavHasTheExtensibleHeader)
{
    writeWav ("in.wav", { sine (440.0, rate, 4800, 0.25f) }, rate);
    renderTo ("float.wav", { "--bits", "32f" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("float.wav").loadFileAsData (bytes));
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const auto text = std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    const auto fmt = text.find ("fmt ");
    ASSERT_NE (fmt, std::string::npos);
    ASSERT_GE (bytes.getSize(), fmt + 48);
    const auto* chunk = data + fmt + 8;
    EXPECT_EQ (chunk[0] | (chunk[1] << 8), 0xFFFE) << "format tag";
    EXPECT_EQ (chunk[2] | (chunk[3] << 8), 1) << "channels";
    EXPECT_EQ (chunk[14] | (chunk[15] << 8), 32) << "bits per sample";
    const unsigned char ieeeFloat[16] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    EXPECT_EQ (std::memcmp (chunk + 24, ieeeFloat, sizeof (ieeeFloat)), 0) << "sub-format";
}

TEST_F (OutputFormats, WordLengthDefaultsToTheInputsAndFlacRefusesFloat)
{
    const auto tone = sine (440.0, rate, 4800, 0.25f);
    writeWav ("in.wav", { tone, tone }, rate, true);
    renderTo ("float.flac", {});
    EXPECT_EQ (readBack (file ("float.flac")).format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24) << "FLAC holds 24 at most";
    renderTo ("float.wav", {});
    EXPECT_EQ (readBack (file ("float.wav")).format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);

    renderTo ("sixteen.wav", { "--bits", "16" });
    ASSERT_TRUE (file ("sixteen.wav").moveFileTo (file ("in.wav")));
    renderTo ("again.aiff", {});
    EXPECT_EQ (readBack (file ("again.aiff")).format, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);

    const auto refused = runTool ({ path ("in.wav"), path ("x.flac"), "--bits", "32f" });
    EXPECT_EQ (refused.exitCode, render::usageError);
    EXPECT_TRUE (refused.err.contains ("FLAC holds 16 or 24 bits")) << refused.err;
    EXPECT_FALSE (file ("x.flac").exists());
}

// A -90 dBFS sine is about one step of 16 bits. Rounded plainly, its error is
// a distorted copy of it: harmonics. With TPDF dither the error is noise of
// variance step^2/4 (rounding's step^2/12 plus the dither's step^2/6), with no
// line at any harmonic.
TEST_F (OutputFormats, TpdfDitherTurnsQuantisationSpursIntoNoise)
{
    const auto length = (int) rate; // whole cycles of 1 kHz: every harmonic on a bin
    writeWav ("in.wav", { sine (1000.0, rate, length, (float) juce::Decibels::decibelsToGain (-90.0)) }, rate, true);
    renderTo ("reference.wav", { "--bits", "32f" });
    renderTo ("dithered.wav", { "--bits", "16" });
    renderTo ("plain.wav", { "--bits", "16", "--dither", "none" });
    const auto reference = readBack (file ("reference.wav")).channels.at (0);

    const auto spectrum = [&] (const char* name)
    {
        auto error = readBack (file (name)).channels.at (0);
        EXPECT_EQ (error.size(), reference.size());
        double power = 0.0;
        for (size_t i = 0; i < error.size(); ++i)
        {
            error[i] -= reference[i];
            power += error[i] * error[i];
        }
        const auto variance = power / (double) error.size();
        // White noise puts N * variance into each bin on average.
        double loudestHarmonic = 0.0;
        for (int harmonic = 1; harmonic <= 20; ++harmonic)
            loudestHarmonic =
                std::max (loudestHarmonic, binPower (error, harmonic * 1000) / (variance * (double) error.size()));
        return std::pair{ variance, loudestHarmonic };
    };

    const auto step = 0x1p-15;
    const auto [ditheredVariance, ditheredSpur] = spectrum ("dithered.wav");
    EXPECT_NEAR (10.0 * std::log10 (ditheredVariance / (step * step / 4.0)), 0.0, 1.0);
    EXPECT_LT (10.0 * std::log10 (ditheredSpur), 10.0) << "a harmonic stands above the noise floor";

    const auto [plainVariance, plainSpur] = spectrum ("plain.wav");
    EXPECT_GT (10.0 * std::log10 (plainSpur), 20.0) << "plain rounding should leave harmonics";
}

// An AIFF counts its bytes in 32 bits: a master past 4 GB is refused before
// anything renders, naming the ways out. The input is a WAV whose 1640 s of
// 16-bit stereo cost no disk: its data is a hole in a sparse file.
TEST_F (OutputFormats, AnAiffPastFourGigabytesIsRefusedBeforeRendering)
{
    constexpr std::uint32_t seconds = 1640, channels = 2, inBytes = 2;
    const std::uint32_t dataBytes = seconds * (std::uint32_t) rate * channels * inBytes;
    {
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt ((int) (36 + dataBytes));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
        header.writeShort ((short) channels);
        header.writeInt ((int) rate);
        header.writeInt ((int) (rate * channels * inBytes));
        header.writeShort ((short) (channels * inBytes));
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt ((int) dataBytes);
        ASSERT_TRUE (file ("long.wav").replaceWithData (header.getData(), header.getDataSize()));
        ASSERT_EQ (::truncate (path ("long.wav").toRawUTF8(), (off_t) (44 + dataBytes)), 0);
    }
    // 384 kHz float: eight times the frames, four bytes a sample.
    const auto planned = (double) seconds * 384000.0 * channels * 4.0;
    ASSERT_GT (planned, 4294967295.0);
    const auto gigabytes = juce::String (planned / (1024.0 * 1024.0 * 1024.0), 2);
    const juce::StringArray cases[] = {
        { path ("long.wav"), path ("out.aiff"), "--rate", "384000", "--bits", "32f" },
        { "album", path ("album"), path ("long.wav"), "--format", "aiff", "--rate", "384000", "--bits", "32f" },
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains ("it would hold " + gigabytes + " GB of audio")) << run.err;
        EXPECT_TRUE (run.err.contains ("AIFF") && run.err.contains ("RF64") && run.err.contains ("FLAC")) << run.err;
        EXPECT_FALSE (file ("out.aiff").exists());
        EXPECT_FALSE (file ("album").exists());
    }
}
