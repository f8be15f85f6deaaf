#include "ToolHarness.h"

#include "support/FrequencyDomain.h"

#include <cmath>
#include <complex>

namespace
{
using namespace orvo::test;

class Dither : public ToolTest
{
protected:
    // The dither alone: silence rendered to 16 bits, read back in steps.
    std::vector<std::vector<double>> ditherOfSilence (double rate, double seconds, const char* kind)
    {
        const auto length = (size_t) (rate * seconds);
        writeWav ("silence.wav", { std::vector<float> (length), std::vector<float> (length) }, rate, true);
        const auto out = juce::String ("dither-") + kind + ".wav";
        const auto run = runTool ({ path ("silence.wav"), path (out), "--bits", "16", "--dither", kind, "-y" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto audio = readWav (out);
        std::vector<std::vector<double>> steps (2);
        for (int ch = 0; ch < 2 && ch < audio.samples.getNumChannels(); ++ch)
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
                steps[(size_t) ch].push_back (audio.samples.getSample (ch, i) * 32768.0);
        EXPECT_EQ (steps[0].size(), length);
        return steps;
    }
};

// Normalised cross-correlation of a(n) with b(n + lag).
double correlation (const std::vector<double>& a, const std::vector<double>& b, int lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t n = (size_t) std::max (0, -lag); n < a.size() && (int) n + lag < (int) b.size(); ++n)
    {
        const auto x = a[n], y = b[n + (size_t) lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt (aa * bb);
}

// Power per frequency bin, averaged over Hann-windowed frames.
std::vector<double> powerSpectrum (const std::vector<double>& x, int frame)
{
    std::vector<double> power ((size_t) frame / 2 + 1);
    for (size_t start = 0; start + (size_t) frame <= x.size(); start += (size_t) frame / 2)
    {
        std::vector<std::complex<double>> bins ((size_t) frame);
        for (int i = 0; i < frame; ++i)
            bins[(size_t) i] = x[start + (size_t) i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / frame));
        fft (bins);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (bins[k]);
    }
    return power;
}

// How audible noise is at each frequency: the inverse of the threshold of
// hearing in quiet, in Terhardt's closed form (Hearing Research 1, 1979),
// as power.
double hearingWeight (double hz)
{
    const auto k = hz / 1000.0;
    const auto thresholdDb =
        3.64 * std::pow (k, -0.8) - 6.5 * std::exp (-0.6 * (k - 3.3) * (k - 3.3)) + 1.0e-3 * k * k * k * k;
    return std::pow (10.0, -thresholdDb / 10.0);
}
} // namespace

// Each channel's dither must be a stream of its own: a channel seeded so that
// it replays its neighbour's noise one draw later correlates at -1/3.
TEST_F (Dither, EveryChannelGetsAnIndependentStream)
{
    for (const auto* kind : { "tpdf", "shaped" })
    {
        SCOPED_TRACE (kind);
        const auto steps = ditherOfSilence (44100.0, 5.0, kind);
        for (const int lag : { -1, 0, 1 })
            EXPECT_NEAR (correlation (steps[0], steps[1], lag), 0.0, 0.01) << "lag " << lag;
    }
}

// The shaped dither's error reaches the file through 1 - sum c[k] z^-(k+1)
// with Wannamaker's F-weighted coefficients: louder in all (its unweighted
// power rises), much quieter where hearing is keenest. Its noise weighted by
// the threshold of hearing falls against plain TPDF by what that response
// predicts.
TEST_F (Dither, ShapedNoiseFallsWhereHearingIsKeenestByWhatItsFilterPredicts)
{
    constexpr double published[] = { 2.412, -3.370, 3.937, -4.174, 3.353, -2.205, 1.281, -0.569, 0.0847 };
    constexpr int frame = 4096;
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto plain = powerSpectrum (ditherOfSilence (rate, 6.0, "tpdf")[0], frame);
        const auto shaped = powerSpectrum (ditherOfSilence (rate, 6.0, "shaped")[0], frame);

        double weightedPlain = 0.0, weightedShaped = 0.0, predicted = 0.0, weights = 0.0;
        for (size_t k = 1; k < plain.size(); ++k)
        {
            const auto hz = rate * (double) k / frame;
            std::complex<double> response = 1.0;
            for (int j = 0; j < 9; ++j)
                response -= published[j] * std::polar (1.0, -2.0 * M_PI * hz / rate * (j + 1));
            const auto w = hearingWeight (hz);
            weightedPlain += w * plain[k];
            weightedShaped += w * shaped[k];
            predicted += w * std::norm (response);
            weights += w;
        }
        const auto predictedDb = 10.0 * std::log10 (predicted / weights);
        EXPECT_LT (predictedDb, -10.0);
        EXPECT_NEAR (10.0 * std::log10 (weightedShaped / weightedPlain), predictedDb, 0.3);
    }
}

TEST_F (Dither, ShapedIsRefusedAtRatesItsFilterWasNotMadeFor)
{
    writeWav ("hi.wav", { std::vector<float> (9600) }, 96000.0, true);
    const auto run = runTool ({ path ("hi.wav"), path ("out.wav"), "--bits", "16", "--dither", "shaped" });
    EXPECT_EQ (run.exitCode, render::usageError);
    EXPECT_TRUE (run.err.contains ("44.1 and 48 kHz")) << run.err;
    EXPECT_FALSE (file ("out.wav").exists());
}
