/*
 * Every test here starts from a three-second stereo 48 kHz music-like input that SetUp writes. The
 * tests check the profile listing and that a profile fills only the options the user leaves open.
 * They also check that --deliver writes one master per named profile. Loudness is checked both
 * from the JSON report and from the written files as read by libebur128.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

namespace
{
using namespace orvo::test;

class Profiles : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // 3 × 48000 = 144000 frames per channel.
        const auto length = 3 * 48000;
        writeWav ("in.wav", { musicLike (48000.0, length, 0.3f, 1), musicLike (48000.0, length, 0.3f, 2) }, 48000.0);
    }
};
} // namespace

// The list names every profile with its figures.
TEST_F (Profiles, AreListedWithTheirFigures)
{
    const auto run = runTool ({ "profiles" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The match requires a newline, two spaces before the name and a space after it, so
    // "streaming" is not found merely inside "loud-streaming".
    for (const auto* line : { "streaming", "loud-streaming", "cd", "ebu-r128", "atsc-a85", "podcast" })
        EXPECT_TRUE (run.out.contains (juce::String ("\n  ") + line + " ")) << line << "\n" << run.out;
    EXPECT_TRUE (run.out.contains ("-23.0 LUFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("44.1 kHz")) << run.out;
}

// A profile sets what the user leaves open; what the user gives wins.
TEST_F (Profiles, FillWhatTheUserLeavesOpen)
{
    const auto run = runTool ({ path ("in.wav"),
                                path ("out.wav"),
                                "--profile",
                                "podcast",
                                "--target-lufs",
                                "-18",
                                "--json",
                                path ("out.json") });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    const auto json = juce::JSON::parse (file ("out.json"));
    // The user's -18 wins over the podcast profile's own -16, which the deliver test below
    // expects.
    EXPECT_NEAR ((double) json["outputLoudness"]["integratedLufs"], -18.0, 0.1); // the user's target
    EXPECT_EQ ((double) json["truePeak"]["maxTruePeakDbtp"], -1.0);              // the profile's limit
    ASSERT_NE (json["codecs"].getArray(), nullptr);
    juce::StringArray codecs;
    for (const auto& c : *json["codecs"].getArray())
        codecs.add (c["codec"].toString());
    // The order is compared too: the profile lists mp3 before aac.
    EXPECT_EQ (codecs.joinIntoString (","), "mp3,aac");
    // The report names the profile it was made for.
    EXPECT_EQ (json["profile"].toString(), "podcast");
    EXPECT_TRUE (run.out.contains ("\nProfile podcast: ")) << run.out;

    // An unknown name is refused; a profile's rate is converted to.
    const auto unknown = runTool ({ path ("in.wav"), path ("x.wav"), "--profile", "vinyl" });
    // Exit code 2 is the usage failure, and the message must list all six known profile names.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("streaming, loud-streaming, cd, ebu-r128, atsc-a85 and podcast")) << unknown.err;
    const auto cd = runTool ({ path ("in.wav"), path ("cd.wav"), "--profile", "cd" });
    EXPECT_EQ (cd.exitCode, 0) << cd.err;
    EXPECT_EQ (readWav ("cd.wav").sampleRate, 44100.0);
}

// --deliver writes one master per profile, each at its own target and rate.
TEST_F (Profiles, DeliverWritesOneMasterPerProfile)
{
    const auto run = runTool ({ path ("in.wav"), "--deliver", "streaming,podcast", path ("masters") });
    ASSERT_EQ (run.exitCode, 0) << run.out << run.err;
    // Each master is named after the input's stem plus the profile name, and it must sit at that
    // profile's own target: -14 LUFS for streaming and -16 LUFS for podcast.
    for (const auto& [name, target] : { std::pair{ "in-streaming.wav", -14.0 }, std::pair{ "in-podcast.wav", -16.0 } })
    {
        ASSERT_TRUE (file ("masters").getChildFile (name).existsAsFile()) << name;
        const auto reading = readWithEbur128 (readWav (juce::String ("masters/") + name));
        EXPECT_NEAR (reading.integrated, target, 0.1) << name;
    }
    // Exactly two files are expected, so nothing besides the masters is written into the folder.
    EXPECT_EQ (file ("masters").getNumberOfChildFiles (juce::File::findFiles), 2);

    const auto withCd = runTool ({ path ("in.wav"), "--deliver", "streaming,cd", path ("with-cd") });
    EXPECT_EQ (withCd.exitCode, 0) << withCd.err;
    // The cd profile's 44.1 kHz rate applies inside --deliver too, not only with --profile.
    EXPECT_EQ (readWav ("with-cd/in-cd.wav").sampleRate, 44100.0);
}
