/*
 * Builds a self-contained HTML page for one rendered master: a header, a verdict list, tables of
 * loudness, peaks, codecs, gain reduction and settings, and a plot. plotOf gathers from the Report
 * what drawPlot needs. reportAsHtml draws the plot and inlines it as a base64 PNG, so the page
 * needs no other files. Most strings from the report go through escaped as they enter the page.
 * figure, figureRow and verdict return markup that is inserted as is.
 */
#include "tools/render/report/HtmlReport.h"

#include "tools/render/report/CodecReport.h"

#include <juce_graphics/juce_graphics.h>

namespace render
{
namespace
{
constexpr const char* channelNames[] = { "L", "R" };

juce::String escaped (const juce::String& text)
{
    // The ampersand goes first; replacing it later would turn the entities just added, such as
    // &lt;, into &amp;lt;.
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}

// A figure with its unit, or a dash where there is none (silence, a file too short).
juce::String figure (double value, int decimals, const juce::String& unit)
{
    // Non-finite values show as an en dash without a unit; valueAt relies on this for missing
    // channels.
    if (! std::isfinite (value))
        return "&ndash;";
    // A non-breaking space keeps the number and its unit on one line in the table.
    return escaped (formatDecibels (value, decimals)) + (unit.isEmpty() ? juce::String() : "&nbsp;" + unit);
}

juce::String channelName (size_t index, size_t count)
{
    return count == 1 ? juce::String ("mono") : juce::String (channelNames[juce::jmin<size_t> (index, 1)]);
}

double valueAt (const std::vector<double>& values, size_t index)
{
    // HUGE_VAL is infinite, so figure turns a channel missing from one side into a dash.
    return index < values.size() ? values[index] : HUGE_VAL;
}

// A row of the figures table; key names the row for scripts and tests.
juce::String
    figureRow (const juce::String& name, const juce::String& key, const juce::String& in, const juce::String& out)
{
    // The name is escaped here, but in and out must already be markup, as figure returns them.
    return "<tr><th>" + escaped (name) + "</th><td data-figure=\"input-" + key + "\">" + in
           + "</td><td data-figure=\"output-" + key + "\">" + out + "</td></tr>\n";
}

juce::String verdict (bool good, const juce::String& text)
{
    // The text goes in unescaped; callers escape any report text they put in it.
    return "<li class=\"" + juce::String (good ? "good" : "bad") + "\">" + text + "</li>\n";
}

// One stylesheet inlined in the head; verdict items are coloured through the good and bad classes
// that verdict sets.
juce::String style()
{
    return "body{font-family:'DejaVu Sans','Liberation "
           "Sans',Arial,sans-serif;margin:0;background:#f4f5f7;color:#1b1e24}"
           "main{max-width:1440px;margin:0 auto;padding:24px 32px}"
           "h1{font-size:26px;margin:0 0 4px;word-break:break-all}h2{font-size:18px;margin:28px 0 10px}"
           ".sub{color:#5a6270;margin:0}"
           "ul.verdict{list-style:none;padding:0;margin:18px 0}ul.verdict li{padding:8px 12px;margin:6px 0;"
           "border-left:5px solid #8a93a6;background:#fff}"
           "ul.verdict li.good{border-color:#2e9e5b}ul.verdict li.bad{border-color:#d64545}"
           "table{border-collapse:collapse;background:#fff}th,td{padding:5px 14px;border-bottom:1px solid #e1e4ea;"
           "text-align:right;font-variant-numeric:tabular-nums}th:first-child{text-align:left;font-weight:normal}"
           "thead th{font-weight:bold}"
           "img.plot{width:100%;height:auto;display:block;border-radius:4px}"
           "footer{color:#5a6270;font-size:13px;margin-top:28px}";
}
} // namespace

PlotData plotOf (const Report& report, const LevelTrace* outputLevels)
{
    PlotData plot;
    plot.title = juce::File (report.outputPath).getFileName();
    plot.seconds = report.seconds;
    plot.inputShortTermLufs = report.input.shortTermLufs;
    plot.outputShortTermLufs = report.output.shortTermLufs;
    plot.shortTermPointSeconds = report.output.shortTermPointSeconds;
    plot.targetLufs = report.targetLufs;
    // Only the pointer is kept, so the caller's trace must outlive the plot's use by drawPlot.
    plot.outputLevels = outputLevels;
    plot.ceilingDb = report.ceilingDb;
    plot.reductions = report.feed;
    return plot;
}

juce::String reportAsHtml (const Report& r, const PlotData& plot)
{
    // The page is named by the output file, without its folder.
    const auto outputName = juce::File (r.outputPath).getFileName();
    juce::String page;
    page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         << "<title>Master report: " << escaped (outputName) << "</title>\n"
         << "<style>" << style() << "</style>\n</head>\n<body>\n<main>\n";

    // The sample rate goes through figure, so a non-finite rate shows as a dash.
    page << "<header><h1>" << escaped (outputName) << "</h1>\n<p class=\"sub\">Mastered from "
         << escaped (juce::File (r.inputPath).getFileName()) << " with " << escaped (r.pluginName) << " "
         << escaped (r.pluginVersion) << " by " << escaped (r.pluginVendor) << ". " << escaped (r.outputFormat) << ", "
         << figure (r.sampleRate, 0, "Hz") << ", " << (r.channels == 1 ? "mono" : "stereo") << ", "
         << escaped (minutesAndSeconds (r.seconds)) << ".</p></header>\n";

    page << "<ul class=\"verdict\">\n";
    if (r.targetLufs)
        page << verdict (r.targetMet,
                         "Loudness target " + figure (*r.targetLufs, 1, "LUFS") + ": "
                             + (r.targetMet ? "reached, " : "not reached, ")
                             + figure (r.output.integratedLufs, 1, "LUFS") + " measured on the file");
    if (r.maxTruePeakDb)
        page << verdict (r.peakMet,
                         "True-peak limit " + figure (*r.maxTruePeakDb, 1, "dBTP") + ": "
                             + (r.peakMet ? "held" : "not held") + ", highest true peak "
                             + figure (juce::jmax (r.ebur128PeakDb, r.ownPeakDb), 2, "dBTP"));
    for (const auto& c : r.codecs)
        page << verdict (codecHeld (c, r.maxTruePeakDb),
                         escaped (specOf (c.delivered.codec).label)
                             + " decode: " + escaped (codecVerdict (c, r.maxTruePeakDb)));
    // An unwritten render always appears as a failed verdict with its reason.
    if (! r.written)
        page << verdict (false, "Nothing written: " + escaped (r.notWrittenReason));
    page << "</ul>\n";
    if (r.profile.isNotEmpty())
        page << "<p class=\"sub\" data-figure=\"profile\">Delivered for the <b>" << escaped (r.profile)
             << "</b> profile: " << escaped (r.profileDescription) << ".</p>\n";

    const auto& in = r.input;
    const auto& out = r.output;
    page << "<section><h2>Loudness and peaks</h2>\n<table class=\"figures\">\n"
         << "<thead><tr><th></th><th>Input</th><th>Output</th></tr></thead>\n<tbody>\n";
    page << figureRow ("Integrated loudness",
                       "integrated",
                       figure (in.integratedLufs, 1, "LUFS"),
                       figure (out.integratedLufs, 1, "LUFS"));
    page << figureRow ("Loudness range",
                       "range",
                       figure (in.loudnessRangeLu, 1, "LU"),
                       figure (out.loudnessRangeLu, 1, "LU"));
    page << figureRow ("Loudest momentary (400 ms)",
                       "max-momentary",
                       figure (in.maxMomentaryLufs, 1, "LUFS"),
                       figure (out.maxMomentaryLufs, 1, "LUFS"));
    page << figureRow ("Loudest short-term (3 s)",
                       "max-short-term",
                       figure (in.maxShortTermLufs, 1, "LUFS"),
                       figure (out.maxShortTermLufs, 1, "LUFS"));
    page << figureRow ("Peak to loudness ratio",
                       "plr",
                       figure (in.peakToLoudnessDb(), 1, "dB"),
                       figure (out.peakToLoudnessDb(), 1, "dB"));
    // The channel count comes from the input; output values are looked up by the same index, and
    // any that are missing show as a dash.
    const auto count = in.samplePeakDb.size();
    for (size_t ch = 0; ch < count; ++ch)
        page << figureRow ("Sample peak " + channelName (ch, count),
                           "sample-peak-" + channelName (ch, count).toLowerCase(),
                           figure (valueAt (in.samplePeakDb, ch), 2, "dBFS"),
                           figure (valueAt (out.samplePeakDb, ch), 2, "dBFS"));
    for (size_t ch = 0; ch < count; ++ch)
        page << figureRow ("True peak " + channelName (ch, count),
                           "true-peak-" + channelName (ch, count).toLowerCase(),
                           figure (valueAt (in.truePeakDb, ch), 2, "dBTP"),
                           figure (valueAt (out.truePeakDb, ch), 2, "dBTP"));
    // The overs row appears when either side had an overs level, titled with the output's level
    // when it has one; a side without a level shows a dash.
    if (const auto level = out.oversAboveDb ? out.oversAboveDb : in.oversAboveDb)
        page << figureRow ("True-peak overs above " + juce::String (*level, 1) + " dBTP",
                           "overs",
                           in.oversAboveDb ? juce::String (in.truePeakOvers) : juce::String ("&ndash;"),
                           out.oversAboveDb ? juce::String (out.truePeakOvers) : juce::String ("&ndash;"));
    for (size_t ch = 0; ch < count; ++ch)
        page << figureRow ("DC offset " + channelName (ch, count),
                           "dc-offset-" + channelName (ch, count).toLowerCase(),
                           figure (valueAt (in.dcOffset, ch), 5, {}),
                           figure (valueAt (out.dcOffset, ch), 5, {}));
    page << "</tbody></table></section>\n";

    if (! r.codecs.empty())
    {
        page << "<section><h2>Lossy codecs</h2>\n<table class=\"codecs\"><thead><tr><th>Codec</th>"
             << "<th>Decoded true peak</th><th>Verdict</th></tr></thead><tbody>\n";
        // The codec's short name keys the cell as "codec-" plus that name.
        for (const auto& c : r.codecs)
            page << "<tr><th>" << escaped (specOf (c.delivered.codec).label) << "</th><td data-figure=\"codec-"
                 << specOf (c.delivered.codec).name << "\">" << figure (c.delivered.truePeakDb, 2, "dBTP")
                 << "</td><td style=\"text-align:left\">" << escaped (codecVerdict (c, r.maxTruePeakDb))
                 << "</td></tr>\n";
        page << "</tbody></table>\n<p class=\"sub\">Each master encoded as the services do, decoded and read at "
             << "the master's rate.</p></section>\n";
    }

    page << "<section><h2>Gain reduction</h2>\n";
    if (r.feed.hasHistory)
    {
        page << "<table class=\"reduction\"><thead><tr><th></th><th>Largest</th><th>Average</th></tr></thead><tbody>\n";
        // Builds one row per stage, with keys such as "limiter-largest" and "limiter-average"
        // taken from the lowercased name.
        const auto stage = [&] (const juce::String& name, const std::vector<float>& trace, double sum)
        {
            const auto key = name.toLowerCase();
            return "<tr><th>" + name + "</th><td data-figure=\"" + key + "-largest\">"
                   + figure (largestReduction (trace), 1, "dB") + "</td><td data-figure=\"" + key + "-average\">"
                   + figure (averageReduction (sum, r.feed.ticks), 1, "dB") + "</td></tr>\n";
        };
        page << stage ("Limiter", r.feed.limiterDb, r.feed.limiterSumDb)
             << stage ("Clipper", r.feed.clipperDb, r.feed.clipperSumDb) << "</tbody></table>\n";
    }
    else
        page << "<p>Not published by this build of the plug-in.</p>\n";
    page << "</section>\n";

    const auto image = drawPlot (plot);
    juce::MemoryOutputStream png;
    // The PNG is written to memory and then placed in a data URI, and its pixel size goes on the
    // img so the page can lay it out before decoding.
    juce::PNGImageFormat().writeImageToStream (image, png);
    page << "<section><h2>Over time</h2>\n<img class=\"plot\" width=\"" << image.getWidth() << "\" height=\""
         << image.getHeight() << "\" alt=\"Short-term loudness of input and output, output peak level and gain "
         << "reduction of " << escaped (outputName) << " over time\" src=\"data:image/png;base64,"
         << juce::Base64::toBase64 (png.getData(), png.getDataSize()) << "\"></section>\n";

    page << "<section><h2>Settings</h2>\n<table class=\"settings\"><tbody>\n";
    for (const auto& s : r.settings)
        page << "<tr><th>" << escaped (s.id) << "</th><td>"
             << escaped (s.text.fromFirstOccurrenceOf (" ", false, false)) << "</td></tr>\n";
    // The trim is always listed, and marked when a user trim was given.
    page << "<tr><th>input trim</th><td>" << figure (r.trimDb, 1, "dB") << (r.userTrimDb ? " (given by hand)" : "")
         << "</td></tr>\n";
    page << "</tbody></table></section>\n";

    // The footer gives the tool's own true-peak reading beside the libebur128 figures, along with
    // the block size and latency.
    page << "<footer>Loudness and peaks measured on the files as written with libebur128 (ITU-R BS.1770, EBU "
         << "R128); true peak also by the tool's own check, " << figure (r.ownPeakDb, 2, "dBTP")
         << ". Rendered by orvo-render " << ORVO_VERSION_STRING << " in blocks of " << r.blockSize
         << ", the plug-in's latency of " << r.latency << " samples compensated.</footer>\n";
    page << "</main>\n</body>\n</html>\n";
    return page;
}
} // namespace render
