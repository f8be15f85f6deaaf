/*
 * Turns an album's figures into a plain-text report and a JSON document. spreadOf walks the tracks
 * once to find how far apart their loudness sits before and after rendering. albumBalanceWarning
 * turns that spread into a warning, which the text report appends and the JSON stores under
 * balanceWarning. Per-track entries come from each track's own figures. The plug-in, settings,
 * target and limit come from the single shared Report, since every track was rendered with one
 * setting.
 */
#include "tools/render/report/AlbumReport.h"

#include "tools/render/report/CodecReport.h"
#include "tools/render/report/JsonText.h"

namespace render
{
namespace
{
juce::String fixed (double value, int decimals = 1)
{
    // The text report's figures go through here, with one decimal unless the caller asks for two,
    // as the peak columns do.
    return formatDecibels (value, decimals);
}

juce::String signedFixed (double value, int decimals = 1)
{
    // The sign of what is shown: a value that rounds to zero gets "+".
    const auto text = fixed (value, decimals);
    // The test is on the formatted text, not the number, so the sign always matches the digits
    // shown.
    return text.startsWith ("-") ? text : "+" + text;
}

juce::var tenths (double value)
{
    // Rounds to one decimal for JSON, half away from zero: 0.25 gives 2.5, rounded to 3, so 0.3.
    return std::round (value * 10.0) / 10.0;
}

// "24-bit WAV" from "24-bit WAV, TPDF dither".
juce::String shortFormat (const juce::String& format)
{
    // Without a comma the whole format string comes back unchanged.
    return format.upToFirstOccurrenceOf (",", false, false);
}

// The figures spreadOf gathers; all zero and both pointers null when no track has a finite
// loudness both in and out.
struct Spread
{
    double before = 0.0, after = 0.0; // loudest minus quietest track
    double change = 0.0;              // largest minus smallest loudness change
    // These point into the album's tracks, so they stay valid only as long as that AlbumReport
    // does.
    const AlbumTrackFigures *most = nullptr, *least = nullptr;
};

Spread spreadOf (const AlbumReport& album)
{
    Spread s;
    // Starting at the infinities lets the first finite track set every bound.
    double inLow = HUGE_VAL, inHigh = -HUGE_VAL, outLow = HUGE_VAL, outHigh = -HUGE_VAL;
    for (const auto& t : album.tracks)
    {
        // A silent track has no loudness to keep apart from the others.
        if (! std::isfinite (t.input.integratedLufs) || ! std::isfinite (t.output.integratedLufs))
            continue;
        inLow = juce::jmin (inLow, t.input.integratedLufs);
        inHigh = juce::jmax (inHigh, t.input.integratedLufs);
        outLow = juce::jmin (outLow, t.output.integratedLufs);
        outHigh = juce::jmax (outHigh, t.output.integratedLufs);
        // Strict comparisons keep the earliest track on a tie; with a single measurable track most
        // and least are the same track, so the change comes out 0.
        if (s.most == nullptr || t.loudnessChange() > s.most->loudnessChange())
            s.most = &t;
        if (s.least == nullptr || t.loudnessChange() < s.least->loudnessChange())
            s.least = &t;
    }
    if (s.most == nullptr)
        return s;
    // Example: inputs at -14 and -10 LUFS rendered to -9 and -7 give before 4 and after 2, and
    // changes of +5 and +3 give a change of 2 LU.
    s.before = inHigh - inLow;
    s.after = outHigh - outLow;
    s.change = s.most->loudnessChange() - s.least->loudnessChange();
    return s;
}

juce::String trackName (const AlbumTrackFigures& t)
{
    return juce::File (t.outputPath).getFileName();
}

juce::var trackJson (const AlbumTrackFigures& t, const juce::var& settings)
{
    // The bare DynamicObject is owned by the var it becomes on return, through JUCE's reference
    // counting.
    auto* object = new juce::DynamicObject();
    object->setProperty ("input", t.inputPath);
    object->setProperty ("output", t.outputPath);
    object->setProperty ("outputFormat", t.outputFormat);
    object->setProperty ("sampleRate", t.sampleRate);
    object->setProperty ("channels", t.channels);
    object->setProperty ("seconds", t.seconds);
    // The same settings var is passed for every track, so each entry refers to one shared object.
    object->setProperty ("settings", settings);
    object->setProperty ("inputLoudness", measurementJson (t.input));
    object->setProperty ("outputLoudness", measurementJson (t.output));
    object->setProperty ("loudnessChangeLu", jsonNumber (t.loudnessChange()));
    object->setProperty ("ownTruePeakDbtp", jsonNumber (t.ownTruePeakDb));
    object->setProperty ("pluginReadings", gainReductionJson (t.readings));
    // The figures earlier reports gave, under their old names.
    object->setProperty ("inputLufs", jsonNumber (t.input.integratedLufs));
    object->setProperty ("outputLufs", jsonNumber (t.output.integratedLufs));
    // The highest of the output's per-channel true peaks stands for the whole track here.
    object->setProperty ("truePeakDbtp", jsonNumber (highestOf (t.output.truePeakDb)));
    return object;
}
} // namespace

juce::String albumBalanceWarning (const AlbumReport& album)
{
    const auto s = spreadOf (album);
    // A change of exactly maxSpreadChangeLu still counts as balanced; only more than that warns.
    if (s.most == nullptr || s.change <= maxSpreadChangeLu)
        return {};
    // Names the tracks with the largest and smallest loudness change, then the spread between
    // quietest and loudest before and after.
    return "the album's shared setting changes the loudness differences between its tracks by up to " + fixed (s.change)
           + " LU: " + trackName (*s.most) + " comes out " + signedFixed (s.most->loudnessChange()) + " LU, "
           + trackName (*s.least) + " " + signedFixed (s.least->loudnessChange())
           + " LU, so the spread from the quietest track to the loudest goes from " + fixed (s.before) + " to "
           + fixed (s.after) + " LU. The louder tracks are limited harder; a lower target keeps the balance.";
}

juce::String formatAlbumReport (const AlbumReport& album)
{
    const auto& r = album.shared;
    juce::String text;
    text << r.pluginName << " " << r.pluginVersion << " by " << r.pluginVendor << ", hosted as a VST3 from "
         << r.bundlePath << "\n";
    text << "Album   " << (int) album.tracks.size() << " tracks, one shared setting: trim " << fixed (r.trimDb)
         << " dB, threshold " << fixed (r.thresholdDb) << " dB, ceiling " << fixed (r.ceilingDb) << " dB";
    // The note appears only when the ceiling actually used is below the one asked for.
    if (r.ceilingDb < r.ceilingAskedDb)
        text << " (lowered from " << fixed (r.ceilingAskedDb) << " dB for the true-peak limit)";
    text << "\n";
    text << "Settings " << settingsText (r.settings) << " (every track)\n";
    if (r.profile.isNotEmpty())
        text << "Profile " << r.profile << ": " << r.profileDescription << "\n";
    if (r.userTrimDb)
        text << "Trim    " << signedFixed (*r.userTrimDb) << " dB before the plug-in (--trim)\n";
    if (r.targetLufs)
        text << "Target  " << fixed (*r.targetLufs)
             << " LUFS for the album: " << (r.targetMet ? "reached" : "NOT REACHED") << "\n";
    if (r.maxTruePeakDb)
        text << "Limit   " << fixed (*r.maxTruePeakDb) << " dBTP in every track: " << (r.peakMet ? "held" : "NOT HELD")
             << "\n";
    // The codec lines take the first track's sample rate as the master's; with no tracks they are
    // left out.
    if (! album.tracks.empty())
        text << codecReportLines (r.codecs, r.maxTruePeakDb, album.tracks.front().sampleRate);

    const auto column = [] (const juce::String& s, int width) { return s.paddedLeft (' ', width); };
    // The first two columns fit their longest entry ("32-bit float WAV", a long file name).
    int nameWidth = 24, formatWidth = 12;
    for (const auto& t : album.tracks)
    {
        nameWidth = juce::jmax (nameWidth, trackName (t).length() + 2);
        formatWidth = juce::jmax (formatWidth, shortFormat (t.outputFormat).length() + 2);
    }
    // The header uses the same widths, and its other labels are spaced to match the right-aligned
    // columns below: "In LUFS" is 7 wide, "  Out LUFS" 10, "  Change" 8, and so on through "  TP
    // own" at 8.
    text << "\n  " << juce::String ("Track").paddedRight (' ', nameWidth)
         << juce::String ("Format").paddedRight (' ', formatWidth)
         << "In LUFS  Out LUFS  Change  LRA out  Peak dBFS  TP dBTP  TP own  Limiter largest/average dB\n";
    for (const auto& t : album.tracks)
    {
        // Without a recorded reduction history the limiter column shows a dash instead of figures.
        const auto limiter = t.readings.hasHistory
                                 ? fixed (largestReduction (t.readings.limiterDb)) + " / "
                                       + fixed (averageReduction (t.readings.limiterSumDb, t.readings.ticks))
                                 : juce::String ("-");
        text << "  " << trackName (t).paddedRight (' ', nameWidth)
             << shortFormat (t.outputFormat).paddedRight (' ', formatWidth)
             << column (fixed (t.input.integratedLufs), 7) << column (fixed (t.output.integratedLufs), 10)
             << column (signedFixed (t.loudnessChange()), 8) << column (fixed (t.output.loudnessRangeLu), 9)
             << column (fixed (highestOf (t.output.samplePeakDb), 2), 11)
             << column (fixed (highestOf (t.output.truePeakDb), 2), 9) << column (fixed (t.ownTruePeakDb, 2), 8) << "  "
             << limiter << "\n";
    }
    // The album row has no format, so its label spans both leading columns, and the empty LRA and
    // sample-peak columns keep its true peaks under their headings.
    text << "  " << juce::String ("Album").paddedRight (' ', nameWidth + formatWidth)
         << column (fixed (album.inputLufs), 7) << column (fixed (album.outputLufs), 10)
         << column (signedFixed (album.outputLufs - album.inputLufs), 8) << column ("", 9) << column ("", 11)
         << column (fixed (album.ebur128PeakDb, 2), 9) << column (fixed (album.ownPeakDb, 2), 8) << "\n";
    if (const auto warning = albumBalanceWarning (album); warning.isNotEmpty())
        text << "\nWarning: " << warning << "\n";
    if (! r.written)
        text << "\nNothing written.\n";
    return text;
}

juce::String albumReportAsJson (const AlbumReport& album)
{
    const auto& r = album.shared;
    auto settings = settingsJson (r.settings);
    // The trim joins the plug-in settings, rounded to tenths, so each track's settings object
    // carries it too.
    settings.getDynamicObject()->setProperty ("trimDb", tenths (r.trimDb));

    auto* setting = new juce::DynamicObject();
    setting->setProperty ("trimDb", tenths (r.trimDb));
    setting->setProperty ("thresholdDb", tenths (r.thresholdDb));
    setting->setProperty ("ceilingDb", tenths (r.ceilingDb));

    juce::Array<juce::var> list;
    for (const auto& t : album.tracks)
        list.add (trackJson (t, settings));

    const auto spread = spreadOf (album);
    auto* root = new juce::DynamicObject();
    root->setProperty ("plugin", pluginJson (r));
    // Optional values that are absent become an empty var rather than a number or text.
    root->setProperty ("profile", r.profile.isNotEmpty() ? juce::var (r.profile) : juce::var());
    root->setProperty ("setting", setting);
    root->setProperty ("settings", settings);
    root->setProperty ("userTrimDb", r.userTrimDb ? juce::var (*r.userTrimDb) : juce::var());
    root->setProperty ("targetLufs", r.targetLufs ? juce::var (*r.targetLufs) : juce::var());
    root->setProperty ("targetMet", r.targetMet);
    root->setProperty ("maxTruePeakDbtp", r.maxTruePeakDb ? juce::var (*r.maxTruePeakDb) : juce::var());
    root->setProperty ("truePeakHeld", r.peakMet);
    root->setProperty ("ceilingAskedDb", tenths (r.ceilingAskedDb));
    root->setProperty ("albumInputLufs", jsonNumber (album.inputLufs));
    root->setProperty ("albumOutputLufs", jsonNumber (album.outputLufs));
    root->setProperty ("albumTruePeakDbtp", jsonNumber (album.ebur128PeakDb));
    root->setProperty ("albumOwnTruePeakDbtp", jsonNumber (album.ownPeakDb));
    // Both spreads are empty when no track has a finite loudness in and out, the same case in
    // which the warning is empty.
    root->setProperty ("loudnessSpreadBeforeLu", spread.most != nullptr ? juce::var (spread.before) : juce::var());
    root->setProperty ("loudnessSpreadAfterLu", spread.most != nullptr ? juce::var (spread.after) : juce::var());
    root->setProperty ("balanceWarning", albumBalanceWarning (album));
    root->setProperty ("written", r.written);
    if (! r.written)
        root->setProperty ("reason", r.notWrittenReason);
    root->setProperty ("shortfall", r.shortfall);
    // The codecs key is left out entirely when none were checked, unlike the optional values
    // above, which are present but empty.
    if (! r.codecs.empty())
        root->setProperty ("codecs", codecReportJson (r.codecs, r.maxTruePeakDb));
    root->setProperty ("tracks", list);
    return jsonText (juce::var (root));
}
} // namespace render
