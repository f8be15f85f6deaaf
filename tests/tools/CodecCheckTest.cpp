#include "ToolHarness.h"

#include "support/PinkNoise.h"
#include "support/Signals.h"

namespace
{
using namespace orvo::test;

constexpr double rate = 44100.0;
constexpr double limitDb = -1.0;

// Runs the ffmpeg program; false when it is missing or fails.
bool ffmpeg (const juce::StringArray& args)
{
    juce::StringArray command{ "ffmpeg", "-v", "error", "-nostdin", "-y" };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return false;
    const auto text = process.readAllProcessOutput();
    return process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

bool ffmpegPresent()
{
    juce::ChildProcess process;
    return process.start (juce::StringArray{ "ffmpeg", "-version" }) && process.waitForProcessToFinish (10000)
           && process.getExitCode() == 0;
}

class CodecChecks : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (! ffmpegPresent())
            GTEST_SKIP() << "the ffmpeg program is not installed (scripts/bootstrap.sh --tests installs it); "
                            "the encodes are checked against its own";
        // Dense broadband material: pink noise under a drum-and-chord mix.
        const auto length = (int) (8.0 * rate);
        std::vector<std::vector<float>> channels;
        for (std::uint32_t ch = 0; ch < 2; ++ch)
        {
            auto mix = musicLike (rate, length, 0.5f, 7 + ch);
            const auto hiss = pinkNoise (length, 0.4f, 11 + ch);
            for (size_t i = 0; i < mix.size(); ++i)
                mix[i] += hiss[i];
            channels.push_back (mix);
        }
        writeWav ("dense.wav", channels, rate);
    }

    // Renders dense.wav loud against the limit, with the extra arguments.
    void master (const juce::String& out, const juce::StringArray& extra)
    {
        juce::StringArray args{
            path ("dense.wav"), path (out), "--target-lufs", "-11", "--max-true-peak", "-1", "--set", "mode=Loud",
        };
        args.addArray (extra);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    }

    // The true peak of an encode decoded by ffmpeg, read by libebur128.
    double decodedTruePeak (const juce::String& encoded)
    {
        const auto decoded = path (encoded + ".decoded.wav");
        EXPECT_TRUE (ffmpeg ({ "-i", path (encoded), "-c:a", "pcm_f32le", decoded }));
        const auto reading = readWithEbur128 (readWav (encoded + ".decoded.wav"));
        return *std::max_element (reading.truePeakDb.begin(), reading.truePeakDb.end());
    }

    // ffmpeg's own AAC-LC encode of a master at 256 kb/s, as a service makes it.
    double aacTruePeak (const juce::String& masterName)
    {
        EXPECT_TRUE (ffmpeg ({ "-i", path (masterName), "-c:a", "aac", "-b:a", "256k", path (masterName + ".m4a") }));
        return decodedTruePeak (masterName + ".m4a");
    }
};
} // namespace

// Without the check the master holds the limit but its AAC decode does not;
// with it the ceiling comes down until the decode holds it too, the preview
// is that encode, and the report says what the decode read and the ceiling
// it took.
TEST_F (CodecChecks, LowerTheCeilingUntilTheAacDecodeHoldsTheLimit)
{
    master ("plain.wav", {});
    const auto plain = readWithEbur128 (readWav ("plain.wav"));
    EXPECT_LE (*std::max_element (plain.truePeakDb.begin(), plain.truePeakDb.end()), limitDb);
    ASSERT_GT (aacTruePeak ("plain.wav"), limitDb) << "the material no longer shows the codec's overshoot";

    master ("checked.wav", { "--codec-check", "aac", "--preview", path ("previews"), "--json", path ("checked.json") });
    EXPECT_LE (aacTruePeak ("checked.wav"), limitDb);
    ASSERT_TRUE (file ("previews/checked.m4a").existsAsFile());
    EXPECT_EQ (file ("previews").getNumberOfChildFiles (juce::File::findFiles), 1); // no temporary left
    EXPECT_LE (decodedTruePeak ("previews/checked.m4a"), limitDb);

    const auto json = juce::JSON::parse (file ("checked.json"));
    const auto* codecs = json["codecs"].getArray();
    ASSERT_NE (codecs, nullptr);
    ASSERT_EQ (codecs->size(), 1);
    const auto& aac = (*codecs)[0];
    EXPECT_EQ (aac["codec"].toString(), "aac");
    EXPECT_TRUE ((bool) aac["held"]);
    EXPECT_LE ((double) aac["decodedTruePeakDbtp"], limitDb);
    const auto ceiling = (double) json["truePeak"]["ceilingUsedDb"];
    EXPECT_LT (ceiling, (double) json["truePeak"]["ceilingAskedDb"]);
    EXPECT_DOUBLE_EQ ((double) aac["heldAtCeilingDb"], ceiling);
}
