/*
 * Tests the render tool's drive search, its advice text and two whole runs. The search tests call
 * render::searchDrive with a closed-form loudness model in place of rendering; the advice test
 * hands render::targetShortfall made-up search results and settings and checks which suggestions
 * appear; the ToolTest cases run the tool on generated WAV files and measure the output with an
 * EBU R128 reader.
 */
#include "ToolHarness.h"

#include "support/Signals.h"
#include "tools/render/delivery/Advice.h"
#include "tools/render/delivery/TargetSearch.h"

namespace
{
using namespace orvo::test;

// A quiet track: below the limiter the loudness follows the drive dB for dB,
// whether it comes from the threshold or from a trim; past -15 LUFS the
// limiter halves what more drive adds.
double quietTrack (int step)
{
    // Up to thresholdSteps each step is 0.1 dB of threshold; each step beyond adds 0.1 dB of trim
    // onto 20 dB.
    const auto driveDb = step <= render::thresholdSteps ? step * 0.1 : 20.0 + (step - render::thresholdSteps) * 0.1;
    const auto unlimited = -60.0 + driveDb;
    // Above -15 LUFS only half the extra drive shows: 45 dB of drive gives -15, and 47 gives -13
    // unlimited, so -15 + 0.5 × 2 = -14.
    return unlimited < -15.0 ? unlimited : -15.0 + 0.5 * (unlimited + 15.0);
}
} // namespace

TEST (TargetSearch, TurnsAQuietTrackUpAsFarAsItsPeaksAllow)
{
    // -14 LUFS needs 45 dB of drive unlimited, 47 with the limiter: -20 dB of
    // threshold and 27 dB of trim.
    const auto found = render::searchDrive (-14.0, true, quietTrack, std::nullopt, render::trimUpSteps);
    EXPECT_TRUE (found.reachable);
    EXPECT_FLOAT_EQ (found.thresholdDb, -20.0f);
    EXPECT_NEAR (found.trimDb, 27.0, 0.25);
    EXPECT_LE (found.renders, 10);

    // Peaks 10 dB under full scale: 10 dB of trim at most, and the report of how loud that got.
    const auto room = render::searchDrive (-14.0, true, quietTrack, std::nullopt, 100);
    EXPECT_FALSE (room.reachable);
    EXPECT_EQ (room.limit, render::SearchLimit::thresholdRange);
    EXPECT_NEAR (room.loudestLufs, -30.0, 0.05);
    EXPECT_NEAR (room.loudestTrimDb, 10.0, 0.05);

    // No room, or a trim given by hand: the threshold alone, as before.
    for (const auto& [allowTrim, roomSteps] : { std::pair{ true, 0 }, std::pair{ false, render::trimUpSteps } })
    {
        const auto alone = render::searchDrive (-14.0, allowTrim, quietTrack, std::nullopt, roomSteps);
        EXPECT_FALSE (alone.reachable);
        EXPECT_EQ (alone.limit, render::SearchLimit::thresholdRange);
        EXPECT_EQ (alone.trimDb, 0.0);
    }

    // Room is counted in 0.1 dB steps rounded down, so -12.34 dB gives 123; a peak at or above 0
    // dB gives none, and a very low peak is held to trimUpSteps.
    const std::pair<double, int> rooms[] = { { -45.0, render::trimUpSteps }, { -12.34, 123 }, { 0.0, 0 }, { 1.5, 0 } };
    for (const auto& [peakDb, steps] : rooms)
        EXPECT_EQ (render::trimUpRoomFor (peakDb), steps) << peakDb;
}

// Advice names only what the user has not already set, and says so when
// nothing is left or when Bypass makes every setting moot.
TEST (Advice, NeverSuggestsASettingTheUserAlreadyHas)
{
    using render::SearchLimit;
    // says lists text that must appear in the advice, never text that must not.
    struct Case
    {
        const char* name;
        SearchLimit limit;
        std::function<void (render::UserSettings&)> user;
        float ceilingUsedDb;
        juce::StringArray says, never;
    };
    const std::vector<Case> cases{
        { "defaults, at the threshold's end",
          SearchLimit::thresholdRange,
          [] (render::UserSettings&) {},
          -1.0f,
          { "--set ceiling=0", "--set clipdrive=6", "--set mode=Loud" },
          {} },
        { "ceiling at 0, drive 6, Loud",
          SearchLimit::thresholdRange,
          [] (render::UserSettings& u)
          {
              u.ceilingDb = 0.0f;
              u.clipDriveDb = 6.0f;
              u.mode = "Loud";
          },
          0.0f,
          { "--set clipdrive=12" },
          { "ceiling=", "clipdrive=6", "mode=" } },
        { "everything at its end",
          SearchLimit::thresholdRange,
          [] (render::UserSettings& u)
          {
              u.ceilingDb = 0.0f;
              u.clipDriveDb = 20.0f;
              u.mode = "Loud";
          },
          0.0f,
          { "already give all the loudness they can" },
          { "--set" } },
        { "the limit lowered the ceiling",
          SearchLimit::thresholdRange,
          [] (render::UserSettings&) {},
          -1.3f,
          { "cannot both be met" },
          { "raise the ceiling" } },
        { "fixed 50 ms release, drive 6",
          SearchLimit::release,
          [] (render::UserSettings& u)
          {
              u.autoRelease = false;
              u.releaseMs = 50.0f;
              u.clipDriveDb = 6.0f;
          },
          -1.0f,
          { "--set clipdrive=12" },
          { "autorelease", "release=50ms", "clipdrive=6" } },
        { "fixed slow release",
          SearchLimit::release,
          [] (render::UserSettings& u)
          {
              u.autoRelease = false;
              u.releaseMs = 400.0f;
          },
          -1.0f,
          { "--set release=50ms", "--set clipdrive=6" },
          { "autorelease=off" } },
        { "bypass on",
          SearchLimit::thresholdRange,
          [] (render::UserSettings& u) { u.bypass = true; },
          -1.0f,
          { "bypass is on", "--set bypass=off" },
          { "ceiling=", "clipdrive", "mode=" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        render::UserSettings user;
        // Starting from Clean makes Loud a setting left to suggest; each case then changes only
        // what it tests.
        user.mode = "Clean";
        c.user (user);
        render::TargetSearchResult search;
        search.limit = c.limit;
        search.loudestLufs = -16.0;
        search.loudestThresholdDb = -12.0f;
        // The same search result serves every case, so only the limit, the user's settings and the
        // ceiling used decide the advice.
        const auto words = render::targetShortfall (search, user, c.ceilingUsedDb, -16.0, 1);
        for (const auto& s : c.says)
            EXPECT_TRUE (words.contains (s)) << s << " in: " << words;
        for (const auto& s : c.never)
            EXPECT_FALSE (words.contains (s)) << s << " in: " << words;
    }
}

// A track at -60 LUFS reaches -14 with its peaks under the limit: the search
// turns it up before the plug-in.
TEST_F (ToolTest, AQuietTrackIsTurnedUpToItsTarget)
{
    constexpr double rate = 44100.0;
    // Eight seconds of stereo, long enough for a stable integrated loudness.
    const auto length = 8 * (int) rate;
    render::AudioData music;
    music.sampleRate = rate;
    music.samples.setSize (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        // A different seed per channel keeps the two channels from being identical.
        const auto x = musicLike (rate, length, 0.5f, 5 + (std::uint32_t) ch);
        music.samples.copyFrom (ch, 0, x.data(), length);
    }
    // Loudness moves dB for dB with gain, so a measured -20 LUFS gets -40 dB and lands at -60.
    music.samples.applyGain ((float) juce::Decibels::decibelsToGain (-60.0 - readWithEbur128 (music).integrated));
    const std::vector<float> left (music.samples.getReadPointer (0), music.samples.getReadPointer (0) + length),
        right (music.samples.getReadPointer (1), music.samples.getReadPointer (1) + length);
    writeWav ("quiet.wav", { left, right }, rate, true);
    // Measured again from the file, so writing it must keep the level within 0.05 LU.
    ASSERT_NEAR (readWithEbur128 (readWav ("quiet.wav")).integrated, -60.0, 0.05);

    const auto run =
        runTool ({ path ("quiet.wav"), path ("out.wav"), "--target-lufs", "-14", "--json", path ("r.json") });
    ASSERT_EQ (run.exitCode, 0) << run.err << run.out;
    EXPECT_TRUE (run.out.contains ("and an input trim of +")) << run.out;
    const auto out = readWithEbur128 (readWav ("out.wav"));
    EXPECT_NEAR (out.integrated, -14.0, 0.1);
    // Every channel's true peak must stay at or under -1 dB after being turned up.
    for (auto peak : out.truePeakDb)
        EXPECT_LE (peak, -1.0);
    const auto json = juce::JSON::parse (file ("r.json"));
    // From -60 to -14 LUFS is 46 dB of loudness, more than the threshold alone reaches, so the
    // report must show trim above 20 dB.
    EXPECT_GT ((double) json["settings"]["trimDb"], 20.0);
}

TEST_F (ToolTest, DeltaIsNoMasterToDeliver)
{
    constexpr double rate = 44100.0;
    // Two seconds of one signal, copied to both channels.
    const auto x = musicLike (rate, (int) rate * 2, 0.5f, 9);
    writeWav ("in.wav", { x, x }, rate);
    // Each delivery goal, loudness or true peak, must be refused while delta is on.
    for (const auto& goal :
         { juce::StringArray{ "--target-lufs", "-14" }, juce::StringArray{ "--max-true-peak", "-1" } })
    {
        auto args = juce::StringArray{ path ("in.wav"), path ("out.wav"), "--set", "delta=on" };
        args.addArray (goal);
        const auto refused = runTool (args);
        EXPECT_EQ (refused.exitCode, render::usageError) << goal[0];
        EXPECT_TRUE (refused.err.contains ("delta is on")) << refused.err;
        // A refused run leaves no output file behind.
        EXPECT_FALSE (file ("out.wav").exists());
    }

    // Rendered to listen to, it is written, with a word on what it holds.
    const auto listened = runTool ({ path ("in.wav"), path ("out.wav"), "--set", "delta=on", "--set", "threshold=-6" });
    EXPECT_EQ (listened.exitCode, 0) << listened.err;
    EXPECT_TRUE (listened.err.contains ("warning: delta is on")) << listened.err;
    EXPECT_TRUE (listened.out.contains ("delta On")) << listened.out;
}
