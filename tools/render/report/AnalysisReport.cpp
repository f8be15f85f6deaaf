/*
 * Renders each input's analysis as indented text, and all analyses together as one JSON document.
 * formatAnalysis prints the input's loudness and per-channel peaks. When a render was tried, it
 * then adds the lines from renderLines on what that render reached. analysesAsJson builds one
 * entry per file and adds the plug-in's identity at the root, taken from a file that was rendered.
 */
#include "tools/render/report/AnalysisReport.h"

#include "tools/render/report/CodecReport.h"
#include "tools/render/report/JsonText.h"

namespace render
{
namespace
{
// There are only two names, and callers clamp later indices onto the last one, so lookups never
// read past the array.
constexpr const char* channelNames[] = { "L", "R" };

juce::String fixed (double value, int decimals = 1)
{
    return formatDecibels (value, decimals);
}

juce::String line (const juce::String& name, const juce::String& value, const juce::String& unit = {})
{
    // Labels pad to 28 and values right-align in 9, so after the two-space indent every value ends
    // at column 39 and the units line up.
    return "  " + name.paddedRight (' ', 28) + value.paddedLeft (' ', 9) + (unit.isEmpty() ? "" : " " + unit) + "\n";
}

juce::String
    perChannelLine (const juce::String& name, const std::vector<double>& values, int decimals, bool sign = false)
{
    auto text = "  " + name.paddedRight (' ', 28);
    for (auto v : values)
        text << ((sign && v >= 0.0 ? "+" : "") + fixed (v, decimals)).paddedLeft (' ', 9);
    return text + "\n";
}

juce::String channelsHeader (size_t count)
{
    // 30 is the two-space indent plus the 28 of a label, so each channel name sits over its column
    // of values from perChannelLine.
    auto text = juce::String ("  ").paddedRight (' ', 30);
    for (size_t ch = 0; ch < count; ++ch)
        text << (count == 1 ? juce::String ("mono") : juce::String (channelNames[juce::jmin<size_t> (ch, 1)]))
                    .paddedLeft (' ', 9);
    return text + "\n";
}

juce::String renderLines (const Report& r)
{
    juce::String text;
    // The trim is mentioned only when nonzero, and a "+" is added in front of positive values.
    const auto setting =
        "threshold " + fixed (r.thresholdDb) + " dB, ceiling " + fixed (r.ceilingDb) + " dB"
        + (r.trimDb != 0.0 ? ", input trim " + juce::String (r.trimDb >= 0.0 ? "+" : "") + fixed (r.trimDb) + " dB"
                           : juce::String());
    if (r.profile.isNotEmpty())
        text << "  Profile " << r.profile << ": " << r.profileDescription << "\n";
    if (r.targetLufs)
    {
        text << "  Target  " << fixed (*r.targetLufs) << " LUFS: ";
        // A target is called reachable only when the limit also held; otherwise the shortfall
        // explains what failed.
        if (r.targetMet && r.peakMet)
            text << "reachable with " << setting << "\n";
        else
            text << "NOT REACHABLE: " << r.shortfall << "\n";
    }
    else if (! r.peakMet)
        text << "  Limit   NOT HELD: " << r.shortfall << "\n";
    // An output rate of 0 or less falls back to the input rate, and then the rate is not repeated
    // on the Render line.
    const auto outputRate = r.outputSampleRate > 0.0 ? r.outputSampleRate : r.sampleRate;
    text << "  Render  " << fixed (r.output.integratedLufs, 2) << " LUFS";
    if (outputRate != r.sampleRate)
        text << " at " << fixed (outputRate, 0) << " Hz";
    if (r.maxTruePeakDb)
        text << ", true peak " << fixed (juce::jmax (r.ebur128PeakDb, r.ownPeakDb), 2) << " dBTP (limit "
             << fixed (*r.maxTruePeakDb) << " dBTP " << (r.peakMet ? "held" : "NOT HELD") << ")";
    if (r.feed.hasHistory)
        text << ", the limiter taking off up to " << fixed (largestReduction (r.feed.limiterDb)) << " dB";
    // With a target, the setting was already given on the Target line when reachable, so it is
    // added here only without a target.
    if (! r.targetLufs)
        text << ", with " << setting;
    text << "; nothing written\n";
    // The decoded encodes, indented under their file.
    for (const auto& codecLine :
         juce::StringArray::fromLines (codecReportLines (r.codecs, r.maxTruePeakDb, outputRate)))
        if (codecLine.isNotEmpty())
            text << "  " << codecLine << "\n";
    return text;
}
} // namespace

juce::String formatAnalysis (const Analysis& a)
{
    juce::String text;
    text << a.inputPath;
    if (a.error.isNotEmpty())
        return text + "\n  cannot be analysed: " + a.error + "\n";
    // Any channel count other than 1 is printed as stereo.
    text << "  (" << fixed (a.sampleRate, 0) << " Hz, " << (a.channels == 1 ? "mono" : "stereo") << ", "
         << fixed (a.seconds, 2) << " s, " << a.format << ")\n";
    const auto& m = a.input;
    text << line ("Integrated loudness", fixed (m.integratedLufs), "LUFS");
    text << line ("Loudness range", fixed (m.loudnessRangeLu), "LU");
    text << line ("Max momentary", fixed (m.maxMomentaryLufs), "LUFS");
    text << line ("Max short-term", fixed (m.maxShortTermLufs), "LUFS");
    text << line ("Peak to loudness (PLR)", fixed (m.peakToLoudnessDb()), "dB");
    text << channelsHeader (m.samplePeakDb.size());
    text << perChannelLine ("Sample peak (dBFS)", m.samplePeakDb, 2);
    text << perChannelLine ("True peak (dBTP)", m.truePeakDb, 2);
    text << perChannelLine ("DC offset", m.dcOffset, 5, true);
    // The overs line appears only when an overs level was set for the measurement.
    if (m.oversAboveDb)
        text << line ("True-peak overs > " + fixed (*m.oversAboveDb) + " dBTP", juce::String (m.truePeakOvers));
    if (a.targetNote.isNotEmpty())
        text << "  Target  cannot be aimed: " << a.targetNote << "\n";
    if (a.render)
        text << renderLines (*a.render);
    return text;
}

juce::String analysesAsJson (const std::vector<Analysis>& analyses)
{
    juce::Array<juce::var> files;
    const Report* identity = nullptr;
    for (const auto& a : analyses)
    {
        auto* file = new juce::DynamicObject();
        file->setProperty ("input", a.inputPath);
        if (a.error.isNotEmpty())
        {
            file->setProperty ("error", a.error);
            files.add (file);
            continue;
        }
        file->setProperty ("format", a.format);
        file->setProperty ("sampleRate", a.sampleRate);
        file->setProperty ("channels", a.channels);
        file->setProperty ("seconds", a.seconds);
        file->setProperty ("loudness", measurementJson (a.input));
        if (a.targetNote.isNotEmpty())
            file->setProperty ("targetNote", a.targetNote);
        if (a.render)
        {
            const auto& r = *a.render;
            // The last file with a render supplies the plug-in identity for the root; with none,
            // the plugin key is left out.
            identity = &r;
            auto* render = new juce::DynamicObject();
            render->setProperty ("profile", r.profile.isNotEmpty() ? juce::var (r.profile) : juce::var());
            render->setProperty ("targetLufs", r.targetLufs ? juce::var (*r.targetLufs) : juce::var());
            render->setProperty ("maxTruePeakDbtp", r.maxTruePeakDb ? juce::var (*r.maxTruePeakDb) : juce::var());
            render->setProperty ("reachable", r.targetMet && r.peakMet);
            render->setProperty ("shortfall", r.shortfall);
            auto settings = settingsJson (r.settings);
            // Rounded to tenths, as the album report rounds its trim.
            settings.getDynamicObject()->setProperty ("trimDb", std::round (r.trimDb * 10.0) / 10.0);
            render->setProperty ("settings", settings);
            // Falls back to the input rate the same way the text report does.
            render->setProperty ("outputSampleRate", r.outputSampleRate > 0.0 ? r.outputSampleRate : r.sampleRate);
            render->setProperty ("outputLoudness", measurementJson (r.output));
            render->setProperty ("ebur128TruePeakDbtp", jsonNumber (r.ebur128PeakDb));
            render->setProperty ("ownTruePeakDbtp", jsonNumber (r.ownPeakDb));
            render->setProperty ("pluginReadings", gainReductionJson (r.feed));
            if (! r.codecs.empty())
                render->setProperty ("codecs", codecReportJson (r.codecs, r.maxTruePeakDb));
            render->setProperty ("estimates", r.estimatePasses);
            // Always false in an analysis.
            render->setProperty ("written", false);
            file->setProperty ("render", render);
        }
        files.add (file);
    }
    auto* root = new juce::DynamicObject();
    if (identity != nullptr)
        root->setProperty ("plugin", pluginJson (*identity));
    root->setProperty ("files", files);
    return jsonText (juce::var (root));
}
} // namespace render
