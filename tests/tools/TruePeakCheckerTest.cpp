#include "ToolHarness.h"

#include "support/PinkNoise.h"
#include "support/Signals.h"
#include "support/FrequencyDomain.h"
#include "tools/render/measure/TruePeakChecker.h"

#include <complex>

namespace
{
using namespace orvo::test;

double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}

// The checker's reading of a mono signal handed over in blocks of `block`.
double checkerPeakDb (const std::vector<float>& x,
                      int block,
                      render::TruePeakChecker::Band band = render::TruePeakChecker::Band::to99Percent)
{
    juce::AudioBuffer<float> all (1, (int) x.size());
    all.copyFrom (0, 0, x.data(), (int) x.size());
    render::TruePeakChecker checker;
    checker.reset (1, band);
    for (int start = 0; start < all.getNumSamples(); start += block)
    {
        const auto n = std::min (block, all.getNumSamples() - start);
        juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), 1, start, n);
        checker.process (view, n);
    }
    checker.finish();
    return checker.peakDb();
}

double idealPeakDb (const std::vector<float>& x)
{
    return toDb (idealTruePeak (x.data(), (int) x.size()));
}

// Raised-cosine fades at both ends, long enough to widen the spectrum by
// only a few ten-thousandths of the rate.
std::vector<float> faded (std::vector<float> x, int fade)
{
    for (int i = 0; i < fade; ++i)
    {
        const auto g = (float) (0.5 - 0.5 * std::cos (M_PI * i / fade));
        x[(size_t) i] *= g;
        x[x.size() - 1 - (size_t) i] *= g;
    }
    return x;
}

// White noise with nothing above `top` of the Nyquist frequency, rising
// 6 dB per octave so that most of its power lies near the top.
std::vector<float> noiseBelow (double top, int length, std::uint32_t seed)
{
    const auto white = noise (length, 1.0f, seed);
    std::vector<std::complex<double>> bins ((size_t) length);
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = white[i];
    fft (bins);
    for (size_t k = 0; k < bins.size(); ++k)
    {
        const auto f = (double) std::min (k, bins.size() - k) / (double) (bins.size() / 2); // of Nyquist
        bins[k] *= f > top ? 0.0 : f;
    }
    fft (bins, true);
    std::vector<float> x ((size_t) length);
    double peak = 0.0;
    for (const auto& b : bins)
        peak = std::max (peak, std::abs (b.real()));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.8 * bins[i].real() / peak);
    return x;
}

// White noise with its power only between low and high, as fractions of Nyquist.
std::vector<float> noiseBetween (double low, double high, int length, float peak, std::uint32_t seed)
{
    const auto white = noise (length, 1.0f, seed);
    std::vector<std::complex<double>> bins ((size_t) length);
    for (size_t i = 0; i < bins.size(); ++i)
        bins[i] = white[i];
    fft (bins);
    for (size_t k = 0; k < bins.size(); ++k)
    {
        const auto f = (double) std::min (k, bins.size() - k) / (double) (bins.size() / 2);
        bins[k] *= f >= low && f <= high ? 1.0 : 0.0;
    }
    fft (bins, true);
    double highest = 0.0;
    for (const auto& b : bins)
        highest = std::max (highest, std::abs (b.real()));
    std::vector<float> x ((size_t) length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (peak * bins[i].real() / highest);
    return x;
}

// Dense content up to the top of the band: music-like material with white noise on top.
std::vector<float> broadband (double rate, int length, std::uint32_t seed)
{
    auto x = musicLike (rate, length, 0.6f, seed);
    const auto hiss = noise (length, 0.25f, seed + 7);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += hiss[i];
    return x;
}

class TruePeakDelivery : public ToolTest
{
};

struct Signal
{
    const char* name;
    std::vector<float> samples;
};

std::vector<Signal> bandLimitedSignals()
{
    constexpr int length = 16384, fade = 4096;
    return {
        // Every sample 3 dB under the crest.
        { "quarter of the rate, 45 degrees", faded (sine (0.25, 1.0, length, 0.9f, M_PI / 4.0), fade) },
        { "0.45 of the rate", faded (sine (0.45, 1.0, length, 0.9f, 0.3), fade) },
        { "0.49 of the rate", faded (sine (0.49, 1.0, length, 0.9f, 1.1), fade) },
        { "0.495 of the rate", faded (sine (0.495, 1.0, length, 0.9f, 0.7), fade) },
        { "noise up to 0.985 of Nyquist, tilted up", faded (noiseBelow (0.985, 1 << 15, 3), fade) },
        { "noise up to 0.5 of Nyquist", faded (noiseBelow (0.5, 1 << 15, 4), fade) },
    };
}

// Classic true-peak traps, with content up to the Nyquist frequency itself.
// (Content within half a percent of Nyquist is left out: there the ideal
// reconstruction hangs on the last bit of the samples, and full-band white
// noise already reads 0.1 to 0.2 dB off.)
std::vector<Signal> tortureSignals()
{
    std::vector<float> square (4000), clipped = sine (997.0 / 44100.0 * 7.0, 1.0, 8000, 2.0f);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 2) % 2 == 0 ? 0.7f : -0.7f; // +a +a -a -a: a sine of 1.41 a sampled off its crests
    for (auto& v : clipped)
        v = std::clamp (v, -0.8f, 0.8f);
    return {
        { "a lone sample", impulse (2000, 1000, -0.9f) },
        { "+a +a -a -a", square },
        { "hard-clipped sine", clipped },
    };
}
} // namespace

// Content up to 0.99 of the Nyquist frequency reads within 0.05 dB of an
// ideal reconstruction, in blocks of any size (the result does not depend on
// them at all).
TEST (TruePeakChecker, AgreesWithAnIdealReconstructionUpTo99PercentOfNyquist)
{
    for (const auto& s : bandLimitedSignals())
    {
        SCOPED_TRACE (s.name);
        const auto ideal = idealPeakDb (s.samples);
        const auto read = checkerPeakDb (s.samples, 4096);
        EXPECT_NEAR (read, ideal, 0.05);
        RecordProperty (s.name, juce::String (read - ideal, 4).toStdString());
        for (const int block : { 1, 37, 1000 })
            EXPECT_EQ (checkerPeakDb (s.samples, block), read) << "blocks of " << block;
    }
}

TEST (TruePeakChecker, ReadsClassicTrapsLikeAnIdealReconstruction)
{
    for (const auto& s : tortureSignals())
    {
        SCOPED_TRACE (s.name);
        const auto ideal = idealPeakDb (s.samples);
        const auto read = checkerPeakDb (s.samples, 512);
        EXPECT_NEAR (read, ideal, 0.05);
        RecordProperty (s.name, juce::String (read - ideal, 4).toStdString());
    }
}

// The case that read "-1.01 by the tool's check" while an ideal
// reconstruction gave -0.85: dense broadband material pushed to -9 LUFS at
// -1 dBTP. The tool's own reading matches the ideal one, and the file holds
// the limit by it.
TEST_F (TruePeakDelivery, DenseMaterialAtMinus9LufsHoldsTheLimitByAnIdealReconstruction)
{
    constexpr double rate = 44100.0;
    const auto length = (int) (3 * rate);
    writeWav ("dense.wav", { broadband (rate, length, 5), broadband (rate, length, 6) }, rate, true);
    const auto run = runTool ({ path ("dense.wav"),
                                path ("out.wav"),
                                "--target-lufs",
                                "-9",
                                "--max-true-peak",
                                "-1",
                                "--json",
                                path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;

    const auto out = readWav ("out.wav");
    double ideal = 0.0;
    for (int ch = 0; ch < out.samples.getNumChannels(); ++ch)
        ideal = std::max (ideal, idealTruePeak (out.samples.getReadPointer (ch), out.samples.getNumSamples()));
    const auto reported = (double) juce::JSON::parse (file ("report.json"))["truePeak"]["ownTruePeakDbtp"];
    EXPECT_NEAR (reported, toDb (ideal), 0.05);
    EXPECT_LE (toDb (ideal), -1.0 + 0.01);
    const auto ebur128 = readWithEbur128 (out).truePeakDb;
    EXPECT_LE (*std::max_element (ebur128.begin(), ebur128.end()), -1.0);
    RecordProperty ("ownMinusIdealDb", juce::String (reported - toDb (ideal), 4).toStdString());
    RecordProperty ("idealDbtp", juce::String (toDb (ideal), 3).toStdString());
}

// Read with the whole band, content right up to the Nyquist frequency reads
// as an ideal reconstruction reads it, where the fast reading misses up to
// tenths of a dB. (Only content in the last 0.05 % below Nyquist, the long
// filter's own transition, still reads low.)
TEST (TruePeakChecker, WithTheWholeBandReadsContentUpToNyquistLikeAnIdealReconstruction)
{
    constexpr int length = 1 << 15, fade = 4096;
    std::vector<Signal> signals{
        { "noise up to Nyquist, tilted up", faded (noiseBelow (1.0, length, 11), fade) },
        { "noise between 0.99 and 0.9995 of Nyquist", faded (noiseBetween (0.99, 0.9995, length, 0.8f, 12), fade) },
        { "0.499 of the rate", faded (sine (0.499, 1.0, length, 0.9f, 0.4), fade) },
        { "0.4995 of the rate", faded (sine (0.4995, 1.0, length, 0.9f, 0.4), fade) },
    };
    for (auto& s : bandLimitedSignals())
        signals.push_back (std::move (s));
    for (auto& s : tortureSignals())
        signals.push_back (std::move (s));
    for (const auto& s : signals)
    {
        SCOPED_TRACE (s.name);
        const auto ideal = idealPeakDb (s.samples);
        const auto whole = checkerPeakDb (s.samples, 4096, render::TruePeakChecker::Band::whole);
        EXPECT_NEAR (whole, ideal, 0.015);
        EXPECT_EQ (checkerPeakDb (s.samples, 37, render::TruePeakChecker::Band::whole), whole) << "blocks of 37";
        RecordProperty (s.name, juce::String (whole - ideal, 4).toStdString());
        RecordProperty (std::string (s.name) + " (fast)",
                        juce::String (checkerPeakDb (s.samples, 4096) - ideal, 4).toStdString());
    }
}

// Dense material with a tenth of its power within 3 % of Nyquist, pushed to
// -8 LUFS at -1 dBTP: the file written holds the limit by an ideal
// reconstruction, and the report gives that reading.
TEST_F (TruePeakDelivery, MaterialWithEnergyNearNyquistAtMinus8LufsHoldsTheLimitByAnIdealReconstruction)
{
    constexpr double rate = 44100.0;
    const auto length = 1 << 17; // 3 s, a length the reference's transform takes
    std::vector<std::vector<float>> channels;
    for (std::uint32_t seed : { 21u, 22u })
    {
        auto x = broadband (rate, length, seed);
        const auto top = noiseBetween (0.97, 1.0, length, 0.12f, seed + 100);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += top[i];
        channels.push_back (x);
    }
    writeWav ("torture.wav", channels, rate, true);
    const auto run = runTool ({ path ("torture.wav"),
                                path ("out.wav"),
                                "--target-lufs",
                                "-8",
                                "--max-true-peak",
                                "-1",
                                "--json",
                                path ("report.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;
    EXPECT_TRUE (run.out.contains ("Limit   -1.0 dBTP: held")) << run.out;

    const auto out = readWav ("out.wav");
    double ideal = 0.0;
    for (int ch = 0; ch < out.samples.getNumChannels(); ++ch)
        ideal = std::max (ideal, idealTruePeak (out.samples.getReadPointer (ch), out.samples.getNumSamples()));
    EXPECT_LE (toDb (ideal), -1.0);
    const auto reported = (double) juce::JSON::parse (file ("report.json"))["truePeak"]["ownTruePeakDbtp"];
    EXPECT_NEAR (reported, toDb (ideal), 0.02); // part of the noise lies in the last 0.05 % below Nyquist
    RecordProperty ("idealDbtp", juce::String (toDb (ideal), 3).toStdString());
    RecordProperty ("reportedDbtp", juce::String (reported, 3).toStdString());
}
