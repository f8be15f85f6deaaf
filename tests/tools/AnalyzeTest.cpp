/*
 * Tests of the tool's analyze command. Each test writes WAV files into the test folder, runs the
 * tool, and checks its printed text and JSON against readWithEbur128 readings of the same audio. A
 * sorted listing of the folder is taken before and after each run to show that nothing but the
 * JSON file appears. The later tests feed analyze's reported settings back into a real render and
 * compare the master's loudness with what analyze predicted, first at the input rate and then with
 * --rate.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

namespace
{
using namespace orvo::test;

constexpr double rate = 44100.0;

// Lists only the folder's direct children, files and folders alike, sorted with case counted, so
// two listings of an unchanged folder compare equal.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// analyze reads what libebur128 reads, for every file given, and writes
// nothing but its JSON; a file it cannot read is said and the rest still done.
TEST_F (ToolTest, AnalyzeMeasuresEveryFileAndWritesNothing)
{
    // Four seconds at 44100 Hz is 176400 samples per channel.
    const auto length = 4 * (int) rate;
    auto left = musicLike (rate, length, 0.7f, 21), right = musicLike (rate, length, 0.5f, 22);
    // Shifting the right channel up by 0.01 makes its mean differ from the left's, so the
    // per-channel dcOffset check below tests two different values.
    for (auto& v : right)
        v += 0.01f;
    writeWav ("music.wav", { left, right }, rate);
    writeWav ("mono.wav", { musicLike (rate, length, 0.1f, 23) }, rate);
    // A .wav name with text inside, so the file must be reported as unreadable rather than passed
    // over.
    file ("notes.wav").replaceWithText ("not audio");
    const auto before = filesIn (folder);

    // A file that is not there is said in its turn too, and the others still measured.
    const auto run = runTool ({ "analyze",
                                path ("music.wav"),
                                path ("notes.wav"),
                                path ("mono.wav"),
                                path ("missing.wav"),
                                "--json",
                                path ("a.json") });
    // Two of the four inputs cannot be read, so the status is render::failure even though the
    // other two are still measured.
    EXPECT_EQ (run.exitCode, render::failure) << "two files could not be read";
    EXPECT_TRUE (run.out.contains ("notes.wav\n  cannot be analysed")) << run.out;
    EXPECT_TRUE (run.out.contains ("missing.wav\n  cannot be analysed")) << run.out;
    EXPECT_TRUE (run.out.contains ("music.wav  (44100 Hz, stereo")) << run.out;
    auto after = filesIn (folder);
    // Once the JSON is taken out, any other new or missing name makes the listings differ.
    after.removeString ("a.json");
    EXPECT_EQ (after, before);

    const auto json = juce::JSON::parse (file ("a.json"));
    // Entries follow the argument order: music 0, notes 1, mono 2, missing 3. That is why indices
    // 1 and 3 must hold errors and 0 and 2 loudness figures.
    const auto& files = *json["files"].getArray();
    ASSERT_EQ (files.size(), 4);
    EXPECT_TRUE (files[1]["error"].toString().isNotEmpty());
    EXPECT_TRUE (files[3]["error"].toString().contains ("missing.wav"));
    const std::pair<int, const char*> measured[] = { { 0, "music.wav" }, { 2, "mono.wav" } };
    for (const auto& [index, name] : measured)
    {
        SCOPED_TRACE (name);
        const auto audio = readWav (name);
        const auto reading = readWithEbur128 (audio);
        const auto& figures = files[index]["loudness"];
        EXPECT_NEAR ((double) figures["integratedLufs"], reading.integrated, 0.01);
        EXPECT_NEAR ((double) figures["loudnessRangeLu"], reading.range, 0.01);
        for (int ch = 0; ch < audio.samples.getNumChannels(); ++ch)
        {
            EXPECT_NEAR ((double) figures["samplePeakDbfs"][ch], reading.samplePeakDb[(size_t) ch], 0.01);
            EXPECT_NEAR ((double) figures["truePeakDbtp"][ch], reading.truePeakDb[(size_t) ch], 0.01);
            // The tool's dcOffset is expected to be the plain mean of every sample in the channel,
            // to within 1e-6.
            double mean = 0.0;
            for (int i = 0; i < audio.samples.getNumSamples(); ++i)
                mean += audio.samples.getSample (ch, i);
            EXPECT_NEAR ((double) figures["dcOffset"][ch], mean / audio.samples.getNumSamples(), 1.0e-6);
        }
        const auto highestTruePeak = *std::max_element (reading.truePeakDb.begin(), reading.truePeakDb.end());
        // The figure is the loudest channel's true peak minus integrated loudness: -1 dBTP against
        // -14 LUFS gives 13 dB. The tolerance is 0.02 because two figures, each allowed 0.01, are
        // combined.
        EXPECT_NEAR ((double) figures["peakToLoudnessDb"], highestTruePeak - reading.integrated, 0.02);
        EXPECT_TRUE (figures["maxShortTermLufs"].isDouble());
    }
}

// With a target, analyze runs the search and the final render without
// writing it: rendering with the setting it names gives the file it measured.
TEST_F (ToolTest, AnalyzeSaysWhatARenderWouldDo)
{
    const auto length = 6 * (int) rate;
    writeWav ("song.wav", { musicLike (rate, length, 0.5f, 31), musicLike (rate, length, 0.5f, 32) }, rate);
    const auto before = filesIn (folder);

    const auto run = runTool ({ "analyze", path ("song.wav"), "--target-lufs", "-14", "--json", path ("a.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("Target  -14.0 LUFS: reachable with threshold")) << run.out;
    auto after = filesIn (folder);
    after.removeString ("a.json");
    EXPECT_EQ (after, before) << "nothing but the JSON is written";

    const auto render = juce::JSON::parse (file ("a.json"))["files"][0]["render"];
    ASSERT_TRUE ((bool) render["reachable"]);
    const auto& settings = render["settings"];
    // The trim, threshold and ceiling that analyze reported are passed as-is to an ordinary
    // render, so its master shows whether the reported settings really give the target.
    const auto rendered = runTool ({ path ("song.wav"),
                                     path ("master.wav"),
                                     "--trim",
                                     settings["trimDb"].toString(),
                                     "--set",
                                     "threshold=" + settings["thresholdDb"].toString(),
                                     "--set",
                                     "ceiling=" + settings["ceilingDb"].toString() });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    const auto master = readWithEbur128 (readWav ("master.wav"));
    EXPECT_NEAR (master.integrated, -14.0, 0.1);
    // The master is held to 0.1 of the target, but to 0.01 of the loudness analyze said the render
    // would have.
    EXPECT_NEAR ((double) render["outputLoudness"]["integratedLufs"], master.integrated, 0.01);

    // A profile names the target (and the limit) as for a render.
    const auto podcast = runTool ({ "analyze", path ("song.wav"), "--profile", "podcast" });
    EXPECT_EQ (podcast.exitCode, 0) << podcast.err;
    EXPECT_TRUE (podcast.out.contains ("Target  -16.0 LUFS: reachable")) << podcast.out;

    // A target of -2 LUFS is out of reach, which the exit status render::notReached reports.
    const auto tooLoud = runTool ({ "analyze", path ("song.wav"), "--target-lufs", "-2" });
    EXPECT_EQ (tooLoud.exitCode, render::notReached);
    EXPECT_TRUE (tooLoud.out.contains ("NOT REACHABLE")) << tooLoud.out;
}

// --rate (or a profile's rate) is the master's: analyze measures what a
// render at that rate would write. A loud tone above the new Nyquist
// frequency counts at 96 kHz and is gone at 44.1 kHz.
TEST_F (ToolTest, AnalyzeMeasuresAtTheRateARenderWrites)
{
    constexpr double high = 96000.0;
    // Four seconds at 96 kHz is 384000 samples.
    const auto length = 4 * (int) high;
    auto left = musicLike (high, length, 0.1f, 41);
    // 30 kHz is below the 48 kHz Nyquist frequency of 96 kHz audio but above the 22.05 kHz of 44.1
    // kHz audio, so conversion to 44.1 kHz removes it.
    const auto ultrasonic = sine (30000.0, high, length, 0.4f);
    for (int i = 0; i < length; ++i)
        left[(size_t) i] += ultrasonic[(size_t) i];
    writeWav ("hi.wav", { left }, high);

    const auto run =
        runTool ({ "analyze", path ("hi.wav"), "--rate", "44100", "--max-true-peak", "-1", "--json", path ("a.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto render = juce::JSON::parse (file ("a.json"))["files"][0]["render"];
    EXPECT_EQ ((double) render["outputSampleRate"], 44100.0);

    const auto rendered =
        runTool ({ path ("hi.wav"), path ("master.wav"), "--rate", "44100", "--max-true-peak", "-1" });
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    const auto master = readWav ("master.wav");
    ASSERT_EQ (master.sampleRate, 44100.0);
    const auto measured = readWithEbur128 (master).integrated;
    const auto unconverted = readWithEbur128 (readWav ("hi.wav")).integrated;
    // A gap of more than 3 LU shows the tone counts at the input rate, so only a measurement made
    // after conversion can match the master.
    ASSERT_GT (unconverted - measured, 3.0) << "the tone above 22 kHz must weigh in at 96 kHz";
    EXPECT_NEAR ((double) render["outputLoudness"]["integratedLufs"], measured, 0.05);
}
