// What the reports say and how their tables read: the profile and the codecs
// in every form of the report, the room a codec has, columns that stay
// columns, no "-0", a legend entry for every line of the plot.
#include "tools/render/report/AlbumReport.h"
#include "tools/render/report/CodecReport.h"
#include "tools/render/report/HtmlReport.h"
#include "tools/render/report/Pictures.h"
#include "tools/render/report/Report.h"

#include <gtest/gtest.h>

namespace
{
render::LoudnessMeasurement stereoFigures (double lufs, double peakDb)
{
    render::LoudnessMeasurement m;
    m.integratedLufs = lufs;
    m.loudnessRangeLu = 4.0;
    m.maxMomentaryLufs = lufs + 3.0;
    m.maxShortTermLufs = lufs + 2.0;
    m.samplePeakDb = { peakDb, peakDb };
    m.truePeakDb = { peakDb, peakDb };
    m.dcOffset = { -1.0e-7, 2.0e-7 };
    return m;
}

// A streaming master whose AAC decode lies 4 dB under the limit and whose
// Opus decode lies 0.2 dB over it.
render::Report streamingReport()
{
    render::Report r;
    r.pluginName = "RO Dizedad";
    r.inputPath = "/music/in.wav";
    r.outputPath = "/music/out.wav";
    r.outputFormat = "24-bit WAV, TPDF dither";
    r.sampleRate = r.outputSampleRate = 48000.0;
    r.channels = 2;
    r.seconds = 30.0;
    r.input = stereoFigures (-18.0, -3.0);
    r.output = stereoFigures (-14.0, -1.05);
    r.targetLufs = -14.0;
    r.maxTruePeakDb = -1.0;
    r.ceilingDb = r.ceilingAskedDb = -1.0f;
    r.profile = "streaming";
    r.profileDescription = "streaming services";
    render::CodecOutcome aac, opus;
    aac.delivered.codec = render::LossyCodec::aac;
    aac.delivered.truePeakDb = -5.0f;
    aac.heldAtCeilingDb = -1.0f;
    opus.delivered.codec = render::LossyCodec::opus;
    opus.delivered.truePeakDb = -0.8f;
    r.codecs = { aac, opus };
    return r;
}

juce::String lineWith (const juce::String& text, const juce::String& part)
{
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains (part))
            return line;
    return {};
}
} // namespace

TEST (ReportWording, TheProfileAndTheCodecsAreInTheTextTheJsonAndThePage)
{
    const auto r = streamingReport();
    const auto text = render::formatReport (r);
    EXPECT_TRUE (text.contains ("\nProfile streaming: streaming services\n")) << text;

    const auto json = juce::JSON::parse (render::reportAsJson (r));
    EXPECT_EQ (json["profile"].toString(), "streaming");
    ASSERT_EQ (json["codecs"].size(), 2);
    EXPECT_DOUBLE_EQ ((double) json["codecs"][0]["roomDb"], 4.0);
    EXPECT_NEAR ((double) json["codecs"][1]["roomDb"], -0.2, 1.0e-6);

    const auto page = render::reportAsHtml (r, render::plotOf (r, nullptr));
    EXPECT_TRUE (page.contains ("data-figure=\"profile\"")) << "the profile";
    EXPECT_TRUE (page.contains ("<b>streaming</b>"));
    for (const auto* codec : { "codec-aac", "codec-opus" })
        EXPECT_TRUE (page.contains (codec)) << codec;
    EXPECT_TRUE (page.contains ("4.00 dB under the limit"));
    EXPECT_TRUE (page.contains ("0.20 dB over the limit"));

    // Without one, the JSON says so and the text does not invent one.
    auto plain = r;
    plain.profile = {};
    EXPECT_TRUE (juce::JSON::parse (render::reportAsJson (plain))["profile"].isVoid());
    EXPECT_FALSE (render::formatReport (plain).contains ("Profile"));
}

// A decode far under the limit says how far, instead of reading as a need.
TEST (ReportWording, ACodecSaysHowMuchRoomItHas)
{
    const auto r = streamingReport();
    const auto lines = render::codecReportLines (r.codecs, r.maxTruePeakDb, 48000.0);
    const auto aac = lineWith (lines, "AAC");
    EXPECT_TRUE (aac.contains ("-5.00 dBTP  held, 4.00 dB under the limit")) << aac;
    EXPECT_FALSE (aac.contains ("needs")) << aac;
    const auto opus = lineWith (lines, "Opus");
    EXPECT_TRUE (opus.contains ("NOT HELD, 0.20 dB over the limit")) << opus;
}

// Figures that round to zero are shown without a sign (or with "+" where a
// sign is always shown), on the axes as in the tables.
TEST (ReportWording, NothingReadsMinusZero)
{
    EXPECT_EQ (render::formatDecibels (-0.001, 2), "0.00");
    EXPECT_EQ (render::formatDecibels (-0.04, 1), "0.0");
    EXPECT_EQ (render::formatDecibels (-0.06, 1), "-0.1");
    EXPECT_EQ (render::formatDecibels (-0.0, 0), "0");
    EXPECT_EQ (render::axisLabel (-0.0f, 6.0f), "0");
    EXPECT_EQ (render::axisLabel (-1.0e-7f, 0.5f), "0.0");
    EXPECT_EQ (render::axisLabel (-6.0f, 6.0f), "-6");

    const auto text = render::formatReport (streamingReport());
    EXPECT_FALSE (text.contains ("-0.0")) << text;
    EXPECT_TRUE (lineWith (text, "DC offset L").contains ("+0.00000")) << text;
}

// The dashed lines of the plot are in its legend, the target only when there is one.
TEST (ReportWording, ThePlotsLegendNamesItsDashedLines)
{
    auto r = streamingReport();
    const auto names = [] (const render::PlotData& plot)
    {
        juce::StringArray dashed;
        for (const auto& entry : render::plotLegendFor (plot))
            if (entry.dashed)
                dashed.add (entry.name);
        return dashed;
    };
    EXPECT_EQ (names (render::plotOf (r, nullptr)), juce::StringArray ({ "target -14.0 LUFS", "ceiling -1.0 dB" }));
    r.targetLufs.reset();
    EXPECT_EQ (names (render::plotOf (r, nullptr)), juce::StringArray ({ "ceiling -1.0 dB" }));
}

// Every row of the album's table puts its figures under their headings,
// whatever the format or the file name.
TEST (ReportWording, TheAlbumTableStaysAlignedWithLongFormatsAndNames)
{
    render::AlbumReport album;
    album.shared = streamingReport();
    album.inputLufs = -18.0;
    album.outputLufs = -14.0;
    for (const auto* format : { "24-bit WAV", "32-bit float WAV, no dither", "16-bit FLAC, TPDF dither" })
    {
        render::AlbumTrackFigures t;
        t.outputPath = juce::String ("/music/a track with a name longer than the column ") + format + ".wav";
        t.outputFormat = format;
        t.input = stereoFigures (-18.0, -3.0);
        t.output = stereoFigures (-14.0, -1.05);
        album.tracks.push_back (t);
    }
    const auto text = render::formatAlbumReport (album);
    EXPECT_TRUE (text.contains ("\nProfile streaming: streaming services\n")) << text;
    EXPECT_EQ (juce::JSON::parse (render::albumReportAsJson (album))["profile"].toString(), "streaming");
    const auto header = lineWith (text, "In LUFS");
    const auto inputColumnEnd = header.indexOf ("In LUFS") + 7;
    ASSERT_GT (inputColumnEnd, 7) << text;
    int rows = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains ("-18.0"))
        {
            ++rows;
            EXPECT_EQ (line.indexOf ("-18.0") + 5, inputColumnEnd) << line << "\n" << header;
        }
    EXPECT_EQ (rows, 4) << "three tracks and the album";
}
