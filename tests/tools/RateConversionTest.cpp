#include "ToolHarness.h"

#include "support/Signals.h"
#include "support/TruePeak.h"
#include "tools/render/io/RateConverter.h"

namespace
{
using namespace orvo::test;

class RateConversion : public ToolTest
{
};

// A logarithmic sweep from f0 to f1 over `seconds`: its phase at time t, and
// the time at which it passes a frequency.
struct Sweep
{
    double f0, f1, seconds;

    double rate() const { return std::log (f1 / f0) / seconds; }
    double phase (double t) const { return 2.0 * M_PI * f0 * (std::exp (rate() * t) - 1.0) / rate(); }
    double timeAt (double hz) const { return std::log (hz / f0) / rate(); }
};

// Converts in blocks of `block` frames and collects what comes out.
std::vector<float> convert (const std::vector<float>& x, double from, double to, int block)
{
    render::MemorySink sink (to);
    render::RateConverter converter (sink, 1, from, to);
    juce::String error;
    EXPECT_TRUE (converter.prepare (error)) << error;
    for (size_t start = 0; start < x.size(); start += (size_t) block)
    {
        const auto n = (int) std::min ((size_t) block, x.size() - start);
        juce::AudioBuffer<float> view (1, n);
        view.copyFrom (0, 0, x.data() + start, n);
        EXPECT_TRUE (converter.write (view, error)) << error;
    }
    EXPECT_TRUE (converter.finish (error)) << error;
    const auto& out = sink.audio.samples;
    return { out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples() };
}
} // namespace

// Every pair of common rates: the duration kept to the nearest frame, and
// the same samples whatever blocks the render hands over.
TEST (RateConverter, KeepsTheDurationAndDoesNotDependOnTheBlocks)
{
    const auto tone = sine (997.0, 96000.0, 9001, 0.5f);
    for (const auto& [from, to] : { std::pair{ 96000.0, 44100.0 },
                                    std::pair{ 44100.0, 48000.0 },
                                    std::pair{ 48000.0, 44100.0 },
                                    std::pair{ 44100.0, 96000.0 } })
    {
        SCOPED_TRACE (juce::String (from) + " to " + juce::String (to));
        const auto whole = convert (tone, from, to, 1 << 20);
        EXPECT_EQ ((juce::int64) whole.size(), std::llround (tone.size() * to / from));
        EXPECT_EQ (convert (tone, from, to, 1), whole);
        EXPECT_EQ (convert (tone, from, to, 511), whole);
    }
    EXPECT_TRUE (convert ({}, 96000.0, 44100.0, 512).empty());
    EXPECT_EQ (convert ({ 0.5f }, 96000.0, 44100.0, 512).size(), 0u);
    EXPECT_EQ (convert ({ 0.5f, 0.5f, 0.5f }, 96000.0, 44100.0, 512).size(), 1u);
}

// A 96 kHz sweep through the bypassed plug-in to 44.1 kHz: within 0.01 dB
// of its own level up to 20 kHz, and where it was in time (a delay of d
// samples would turn its phase by 2 pi f d / rate).
TEST_F (RateConversion, ASweepComesOutFlatTo20kHzAndInTime)
{
    constexpr double from = 96000.0, to = 44100.0, amplitude = 0.5;
    const Sweep sweep{ 20.0, 21000.0, 6.0 };
    std::vector<float> x ((size_t) (sweep.seconds * from));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (amplitude * std::sin (sweep.phase ((double) i / from)));
    writeWav ("sweep.wav", { x, x }, from, true);
    const auto run =
        runTool ({ path ("sweep.wav"), path ("out.wav"), "--rate", "44100", "--bits", "32f", "--set", "bypass=on" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto out = readWav ("out.wav");
    EXPECT_EQ (out.sampleRate, to);
    ASSERT_EQ ((juce::int64) out.samples.getNumSamples(), std::llround ((double) x.size() * to / from));
    for (const double hz : { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0 })
    {
        SCOPED_TRACE (hz);
        // Least squares over 1024 samples: y = a sin(phase) + b cos(phase).
        const auto centre = (int) std::lround (sweep.timeAt (hz) * to);
        double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
        for (int i = centre - 512; i < centre + 512; ++i)
        {
            const auto p = sweep.phase (i / to), s = std::sin (p), c = std::cos (p);
            const auto y = (double) out.samples.getSample (1, i);
            ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
        }
        const auto det = ss * cc - sc * sc;
        const auto a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        EXPECT_NEAR (20.0 * std::log10 (std::hypot (a, b) / amplitude), 0.0, 0.01);
        EXPECT_NEAR (std::atan2 (b, a) / (2.0 * M_PI * hz / to), 0.0, 0.01) << "samples of delay";
    }
}

// Broadband material at 96 kHz driven 9 dB into the limiter and delivered at
// 44.1 kHz: the delivered file holds -1 dBTP at its own rate by libebur128
// and by the reference, and the report says the rate.
TEST_F (RateConversion, DrivenMaterialAt96kHzHoldsTheLimitAt44kHz)
{
    constexpr double from = 96000.0;
    const auto length = (int) (4 * from);
    std::vector<std::vector<float>> channels;
    for (const std::uint32_t seed : { 5u, 6u })
    {
        auto x = musicLike (from, length, 0.6f, seed);
        const auto hiss = noise (length, 0.25f, seed + 7);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += hiss[i];
        channels.push_back (x);
    }
    writeWav ("hot.wav", channels, from, true);
    const auto run = runTool ({ path ("hot.wav"),
                                path ("cd.wav"),
                                "--rate",
                                "44100",
                                "--bits",
                                "16",
                                "--set",
                                "threshold=-9",
                                "--set",
                                "ceiling=-1",
                                "--max-true-peak",
                                "-1",
                                "--json",
                                path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;
    EXPECT_TRUE (run.out.contains ("44100 Hz")) << run.out;
    EXPECT_EQ ((double) juce::JSON::parse (file ("report.json"))["outputSampleRate"], 44100.0);

    const auto out = readWav ("cd.wav");
    EXPECT_EQ (out.sampleRate, 44100.0);
    EXPECT_EQ ((juce::int64) out.samples.getNumSamples(), std::llround (length * 44100.0 / from));
    for (const auto db : readWithEbur128 (out).truePeakDb)
        EXPECT_LE (db, -1.0);
    for (int ch = 0; ch < out.samples.getNumChannels(); ++ch)
        EXPECT_LE (20.0 * std::log10 (truePeak32x (out.samples.getReadPointer (ch), out.samples.getNumSamples())),
                   -1.0);
}
