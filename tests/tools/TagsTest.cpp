#include "ToolHarness.h"

#include "support/Signals.h"

#include <sndfile.h>

#include <cstring>
#include <map>

namespace
{
using namespace orvo::test;
using TagMap = std::map<juce::String, juce::String>;

constexpr double rate = 48000.0;

// The INFO tags a WAV from a recorder or a DAW carries, by libsndfile's string ids.
const std::pair<int, const char*> wavTags[] = {
    { SF_STR_TITLE, "Night Drive" },   { SF_STR_ARTIST, "The Examples" },
    { SF_STR_ALBUM, "Test Pressing" }, { SF_STR_DATE, "2024-05-01" },
    { SF_STR_COMMENT, "take 3" },      { SF_STR_TRACKNUMBER, "7" },
    { SF_STR_GENRE, "Electronic" },    { SF_STR_COPYRIGHT, "(c) 2024 The Examples" },
};

// Every string libsndfile reads from a file, by id.
std::map<int, juce::String> sndfileStrings (const juce::File& file)
{
    std::map<int, juce::String> strings;
    SF_INFO info{};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        return strings;
    for (const auto& [id, value] : wavTags)
        if (const auto* text = sf_get_string (handle, id); text != nullptr)
            strings[id] = juce::String::fromUTF8 (text);
    sf_close (handle);
    return strings;
}

bool ffprobePresent()
{
    juce::ChildProcess process;
    return process.start (juce::StringArray{ "ffprobe", "-version" }) && process.waitForProcessToFinish (10000)
           && process.getExitCode() == 0;
}

// The container's tags as ffprobe reads them, keys in lower case.
TagMap ffprobeTags (const juce::File& file)
{
    juce::ChildProcess process;
    TagMap tags;
    if (! process.start (juce::StringArray{ "ffprobe",
                                            "-v",
                                            "error",
                                            "-show_entries",
                                            "format_tags",
                                            "-of",
                                            "json",
                                            file.getFullPathName() }))
        return tags;
    const auto json = juce::JSON::parse (process.readAllProcessOutput());
    if (auto* object = json["format"]["tags"].getDynamicObject())
        for (const auto& p : object->getProperties())
            tags[p.name.toString().toLowerCase()] = p.value.toString();
    return tags;
}

bool ffmpeg (const juce::StringArray& args)
{
    juce::StringArray command{ "ffmpeg", "-v", "error", "-nostdin", "-y" };
    command.addArray (args);
    juce::ChildProcess process;
    return process.start (command) && process.waitForProcessToFinish (60000) && process.getExitCode() == 0;
}

class MasterTags : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (! ffprobePresent())
            GTEST_SKIP()
                << "ffprobe is not installed (scripts/bootstrap.sh --tests installs ffmpeg); the tags are read "
                   "back with it as well as with libsndfile";
    }

    // Half a second of a tone as a 24-bit WAV with every INFO tag and a bext chunk.
    void writeTaggedWav (const juce::String& name)
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = (int) rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        auto* handle = sf_open (path (name).toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (handle, nullptr);
        for (const auto& [id, value] : wavTags)
            ASSERT_EQ (sf_set_string (handle, id, value), 0);
        SF_BROADCAST_INFO bext{};
        std::strcpy (bext.description, "Night Drive, master source");
        std::strcpy (bext.originator, "Studio Example");
        std::strcpy (bext.originator_reference, "EXAMPLE0001");
        std::strcpy (bext.origination_date, "2024-05-01");
        std::strcpy (bext.origination_time, "12:34:56");
        bext.version = 2;
        bext.loudness_value = -900; // -9.00 LUFS: the mix's, not the master's
        ASSERT_EQ (sf_command (handle, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        const auto tone = sine (440.0, rate, (int) (rate / 2), 0.25f);
        std::vector<float> frames;
        for (auto s : tone)
            frames.insert (frames.end(), { s, s });
        sf_writef_float (handle, frames.data(), (sf_count_t) tone.size());
        sf_close (handle);
    }

    void render (const juce::StringArray& args, int expected = 0)
    {
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, expected) << run.out << run.err;
    }
};
} // namespace

// INFO tags and the bext chunk come out as they went in, by libsndfile's and
// ffprobe's reading alike; the bext's loudness figures (the input's) do not.
TEST_F (MasterTags, WavInfoAndBextPassThrough)
{
    writeTaggedWav ("in.wav");
    render ({ path ("in.wav"), path ("out.wav") });

    const auto in = sndfileStrings (file ("in.wav"));
    EXPECT_EQ (in.size(), std::size (wavTags));
    EXPECT_EQ (sndfileStrings (file ("out.wav")), in);

    auto probedIn = ffprobeTags (file ("in.wav")), probedOut = ffprobeTags (file ("out.wav"));
    // libsndfile appends a line to the coding history for every file it writes.
    EXPECT_TRUE (probedOut["coding_history"].startsWith (probedIn["coding_history"]));
    probedIn.erase ("coding_history");
    probedOut.erase ("coding_history");
    EXPECT_GE (probedIn.size(), std::size (wavTags));
    EXPECT_EQ (probedOut, probedIn);

    SF_INFO info{};
    auto* handle = sf_open (path ("out.wav").toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (handle, nullptr);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ (sf_command (handle, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
    sf_close (handle);
    EXPECT_STREQ (bext.originator_reference, "EXAMPLE0001");
    EXPECT_EQ (bext.loudness_value, 0x7fff); // not given
}

// A FLAC tagged by another program keeps its title and ISRC, and --tag sets,
// replaces and clears tags, refusing an ISRC that is not one.
TEST_F (MasterTags, FlacTitleAndIsrcPassThroughAndTagOptionsApply)
{
    writeTaggedWav ("source.wav");
    ASSERT_TRUE (ffmpeg ({ "-i",
                           path ("source.wav"),
                           "-map_metadata",
                           "-1",
                           "-metadata",
                           "title=Night Drive",
                           "-metadata",
                           "ISRC=GBXYZ2400001",
                           "-metadata",
                           "comment=take 3",
                           path ("in.flac") }));
    const auto probedIn = ffprobeTags (file ("in.flac"));
    ASSERT_EQ (probedIn.at ("title"), "Night Drive");
    ASSERT_EQ (probedIn.at ("isrc"), "GBXYZ2400001");

    render ({ path ("in.flac"), path ("out.flac") });
    const auto probed = ffprobeTags (file ("out.flac"));
    EXPECT_EQ (probed.count ("title") ? probed.at ("title") : "", "Night Drive");
    EXPECT_EQ (probed.count ("isrc") ? probed.at ("isrc") : "", "GBXYZ2400001");
    EXPECT_EQ (probed.count ("comment") ? probed.at ("comment") : "", "take 3");
    EXPECT_EQ (sndfileStrings (file ("out.flac"))[SF_STR_TITLE], "Night Drive");

    render ({ path ("in.flac"),
              path ("tagged.flac"),
              "--tag",
              "isrc=us-abc-23-98765",
              "--tag",
              "album=Test Pressing",
              "--tag",
              "comment=" });
    const auto tagged = ffprobeTags (file ("tagged.flac"));
    EXPECT_EQ (tagged.count ("isrc") ? tagged.at ("isrc") : "", "USABC2398765");
    EXPECT_EQ (tagged.count ("album") ? tagged.at ("album") : "", "Test Pressing");
    EXPECT_EQ (tagged.count ("title") ? tagged.at ("title") : "", "Night Drive");
    EXPECT_EQ (tagged.count ("comment"), 0u);

    for (const auto* bad : { "isrc=GB-XYZ-24-0001", "mood=calm", "title" })
    {
        const auto run = runTool ({ path ("in.flac"), path ("refused.flac"), "--tag", bad });
        EXPECT_EQ (run.exitCode, 2) << bad;
        EXPECT_TRUE (run.err.startsWith ("orvo-render: --tag ")) << run.err;
        EXPECT_FALSE (file ("refused.flac").exists());
    }
}

// Every tag survives a round through WAV and through AIFF, ISRC included
// (a WAV's INFO list, an AIFF's ID3 chunk), as ffprobe reads the FLACs at
// either end.
TEST_F (MasterTags, EveryTagSurvivesWavAndAiff)
{
    writeTaggedWav ("source.wav");
    ASSERT_TRUE (ffmpeg ({ "-i",        path ("source.wav"),   "-map_metadata", "-1",
                           "-metadata", "title=Night Drive",   "-metadata",     "artist=The Examples",
                           "-metadata", "album=Test Pressing", "-metadata",     "date=2024-05-01",
                           "-metadata", "comment=take 3",      "-metadata",     "TRACKNUMBER=7",
                           "-metadata", "genre=Electronic",    "-metadata",     "copyright=(c) 2024 The Examples",
                           "-metadata", "ISRC=GBXYZ2400001",   path ("in.flac") }));
    auto expected = ffprobeTags (file ("in.flac"));
    expected.erase ("encoder");
    ASSERT_EQ (expected.size(), 9u);

    for (const auto* middle : { "via.wav", "via.aiff" })
    {
        render ({ path ("in.flac"), path (middle) });
        const auto back = juce::String (middle) + ".flac";
        render ({ path (middle), path (back) });
        auto tags = ffprobeTags (file (back));
        tags.erase ("encoder");
        EXPECT_EQ (tags, expected) << middle;
    }
}

// What ffmpeg writes into a WAV comes through: its track number (INFO IPRT)
// in all three formats; a comment too long for a master is cut with a
// warning, not silently; an ISRC carried from the input is checked as a given
// one is, an invalid one left out with a warning (unless --tag replaces it).
TEST_F (MasterTags, FfmpegsTrackLongCommentsAndCarriedIsrcs)
{
    writeTaggedWav ("source.wav");
    const auto comment = juce::String::repeatedString ("la ", 35000); // 105,000 characters
    ASSERT_TRUE (ffmpeg ({ "-i",
                           path ("source.wav"),
                           "-map_metadata",
                           "-1",
                           "-metadata",
                           "track=7",
                           "-metadata",
                           "title=Night Drive",
                           "-metadata",
                           "comment=" + comment,
                           "-metadata",
                           "ISRC=not an isrc",
                           "-c:a",
                           "pcm_s24le",
                           path ("in.wav") }));
    const auto probedIn = ffprobeTags (file ("in.wav"));
    ASSERT_EQ (probedIn.count ("track") ? probedIn.at ("track") : "", "7");
    ASSERT_EQ (probedIn.count ("comment") ? probedIn.at ("comment").length() : 0, comment.length());

    for (const auto* out : { "out.wav", "out.flac", "out.aiff" })
    {
        SCOPED_TRACE (out);
        const auto run = runTool ({ path ("in.wav"), path (out) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.contains ("warning: the comment tag of " + path ("in.wav")
                                       + " is 105000 characters long; the master keeps its first 1000"))
            << run.err;
        EXPECT_TRUE (run.err.contains ("warning: the ISRC 'not an isrc' of " + path ("in.wav") + " is not one"))
            << run.err;
        const auto probed = ffprobeTags (file (out));
        EXPECT_EQ (probed.count ("track") ? probed.at ("track") : "", "7");
        EXPECT_EQ (probed.count ("title") ? probed.at ("title") : "", "Night Drive");
        EXPECT_EQ (probed.count ("comment") ? probed.at ("comment") : "", comment.substring (0, 1000));
        EXPECT_EQ (probed.count ("isrc"), 0u);
    }

    // An ISRC given replaces the carried one, and nothing is said about the latter.
    const auto run = runTool ({ path ("in.wav"), path ("given.flac"), "--tag", "isrc=GB-XYZ-24-00001" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_FALSE (run.err.contains ("ISRC")) << run.err;
    const auto given = ffprobeTags (file ("given.flac"));
    EXPECT_EQ (given.count ("isrc") ? given.at ("isrc") : "", "GBXYZ2400001");
}
