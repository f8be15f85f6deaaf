/*
 * Two-channel float WAVs of a 997 Hz sine are written with NaN or infinite samples at chosen
 * frames, or in every sample, and the tool is run with each case's options. The parameterised test
 * checks the exit code and a piece of standard error for each case. A refused run must leave no
 * out.wav and must name --nonfinite-as-silence. An accepted run must produce a master holding only
 * finite samples. A separate test holds analyze to the same rule for one damaged frame.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include <cmath>
#include <limits>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;
constexpr int frames = 24000;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Samples that are not numbers in a float input. Ten NaNs were refused as
// "silent" with a target; an input of nothing but NaN became a silent
// master, exit 0, with no word said.
struct NonfiniteCase
{
    const char* name;
    std::vector<std::pair<int, int>> at; // frame, channel; empty: every sample
    float value;
    juce::StringArray options;
    int exitCode;
    const char* says;
};

// GoogleTest calls this overload when it prints a parameter, so a failure shows the case's name
// rather than the struct's raw bytes.
void PrintTo (const NonfiniteCase& c, std::ostream* os)
{
    *os << c.name;
}

class NonfiniteInput : public ToolTest, public ::testing::WithParamInterface<NonfiniteCase>
{
};

TEST_P (NonfiniteInput, IsNamedAndRefusedUnlessReadAsSilence)
{
    const auto& c = GetParam();
    // Both channels start as the same 0.3 amplitude tone, 24000 frames long; an empty at list then
    // overwrites every sample with the case's value.
    std::vector<std::vector<float>> channels (2, sine (997.0, rate, frames, 0.3f));
    for (auto& channel : channels)
        if (c.at.empty())
            std::fill (channel.begin(), channel.end(), c.value);
    // Each pair is frame then channel, counted from 0; the tool's messages count channels from 1,
    // so { 4410, 1 } is reported as channel 2.
    for (const auto& [frame, channel] : c.at)
        channels[(size_t) channel][(size_t) frame] = c.value;
    writeWav ("in.wav", channels, rate, true);

    auto args = juce::StringArray{ path ("in.wav"), path ("out.wav") };
    args.addArray (c.options);
    const auto run = runTool (args);
    EXPECT_EQ (run.exitCode, c.exitCode) << run.out << run.err;
    // says is matched as a substring of standard error, so warning cases only need to give the
    // start of the message.
    EXPECT_TRUE (run.err.contains (c.says)) << run.err;
    // On refusal the test stops here, because there is no master to read.
    if (c.exitCode != 0)
    {
        EXPECT_FALSE (file ("out.wav").exists()) << "nothing written from a damaged input";
        EXPECT_TRUE (run.err.contains ("--nonfinite-as-silence")) << "says how to go on";
        return;
    }
    const auto master = readWav ("out.wav");
    for (int ch = 0; ch < master.samples.getNumChannels(); ++ch)
        for (int i = 0; i < master.samples.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (master.samples.getSample (ch, i))) << ch << " " << i;
}

const std::vector<std::pair<int, int>> tenNaNs = { { 4410, 1 }, { 4411, 1 }, { 4412, 0 }, { 5000, 0 }, { 5001, 1 },
                                                   { 6000, 0 }, { 7000, 1 }, { 8000, 0 }, { 9000, 1 }, { 9999, 0 } };

// The last argument names each instantiated test after its case, for example
// Samples/NonfiniteInput.AllNaN.
INSTANTIATE_TEST_SUITE_P (
    Samples,
    NonfiniteInput,
    ::testing::Values (
        NonfiniteCase{ "TenNaNsWithATarget",
                       tenNaNs,
                       nan,
                       { "--target-lufs", "-14" },
                       1,
                       "holds 10 samples that are NaN or infinite, the first at frame 4410 (0.092 s) in channel 2" },
        NonfiniteCase{ "TenNaNsReadAsSilence",
                       tenNaNs,
                       nan,
                       { "--target-lufs", "-14", "--nonfinite-as-silence" },
                       0,
                       "warning: " },
        NonfiniteCase{ "AllNaN", {}, nan, {}, 1, "holds 48000 samples that are NaN or infinite, the first at frame 0" },
        NonfiniteCase{ "AllNaNReadAsSilence", {}, nan, { "--nonfinite-as-silence" }, 0, "they are read as silence" },
        NonfiniteCase{ "PlusAndMinusInfinity",
                       { { 100, 0 }, { 200, 1 } },
                       inf,
                       {},
                       1,
                       "holds 2 samples that are NaN or infinite, the first at frame 100 (0.002 s) in channel 1" },
        NonfiniteCase{ "InfinityReadAsSilence",
                       { { 100, 0 }, { 200, 1 } },
                       -inf,
                       { "--nonfinite-as-silence" },
                       0,
                       "holds 2 samples" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class NonfiniteAnalysis : public ToolTest
{
};

// analyze refuses such an input too: its figures would pass for the file's.
TEST_F (NonfiniteAnalysis, NamesTheSamplesAndRefusesUnlessReadAsSilence)
{
    auto tone = sine (997.0, rate, frames, 0.3f);
    // The same tone goes into both channels, so this single NaN becomes 2 damaged samples at frame
    // 123.
    tone[123] = nan;
    writeWav ("in.wav", { tone, tone }, rate, true);
    const auto run = runTool ({ "analyze", path ("in.wav") });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE ((run.out + run.err).contains ("holds 2 samples that are NaN or infinite, the first at frame 123"))
        << run.out << run.err;
    EXPECT_EQ (runTool ({ "analyze", path ("in.wav"), "--nonfinite-as-silence" }).exitCode, 0);
}
} // namespace
