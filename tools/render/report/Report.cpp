/*
 * Builds the render's report in two forms from one Report: formatReport as readable text, and
 * reportAsJson as JSON passed through jsonText. Both use formatDecibels for figures, and
 * largestReduction and averageReduction for the plug-in's gain reduction. jsonNumber turns any
 * number that is not finite into null. The text gives the plug-in, input, output and settings,
 * then the target and true-peak verdicts, the codec lines, a two-column table of input and output
 * measurements, and the gain reduction. The JSON carries the same facts as nested objects, adding
 * target and truePeak only when those were requested.
 */
#include "tools/render/report/Report.h"

#include "tools/render/report/CodecReport.h"
#include "tools/render/report/JsonText.h"

#include <algorithm>

namespace render
{
namespace
{
// channelName clamps its index to 1, so past mono only these two names are ever used.
constexpr const char* channelNames[] = { "L", "R" };
constexpr const char* truePeakMethod = "by a band-limited reconstruction of the whole band at 32 points per sample";

juce::String fixed (double value, int decimals = 1)
{
    return formatDecibels (value, decimals);
}

juce::String signedFixed (double value, int decimals)
{
    // The sign of what is shown: a value that rounds to zero gets "+".
    const auto text = fixed (value, decimals);
    // formatDecibels has already removed the sign of a near-zero value, so -0.04 at one decimal
    // reads "+0.0", and 2 reads "+2.0".
    return text.startsWith ("-") ? text : "+" + text;
}

juce::String row (const juce::String& name, const juce::String& in, const juce::String& out)
{
    // The name is padded to 30 characters, the input figure right-aligned in 9 and the output in
    // 11, so the figures line up under the table's header.
    return "  " + name.paddedRight (' ', 30) + in.paddedLeft (' ', 9) + out.paddedLeft (' ', 11) + "\n";
}

juce::String channelName (size_t index, size_t count)
{
    return count == 1 ? juce::String ("mono") : juce::String (channelNames[juce::jmin<size_t> (index, 1)]);
}

// Thresholds and ceilings move in 0.1 dB steps; keeps float noise out of the JSON.
juce::var tenths (double value)
{
    // Rounds to one decimal, so -0.30000001 becomes -0.3.
    return std::round (value * 10.0) / 10.0;
}

juce::var perChannel (const std::vector<double>& values)
{
    juce::Array<juce::var> list;
    for (auto v : values)
        list.add (jsonNumber (v));
    return list;
}

double valueAt (const std::vector<double>& values, size_t index)
{
    // A channel the series lacks yields HUGE_VAL, which formatDecibels prints as "inf".
    return index < values.size() ? values[index] : HUGE_VAL;
}

juce::String oversText (const LoudnessMeasurement& m)
{
    // "-" marks a measurement whose overs were not counted.
    return m.oversAboveDb ? juce::String (m.truePeakOvers) : juce::String ("-");
}

juce::String targetLine (const Report& r)
{
    // Picks one wording: if the target was missed, the shortfall; with a user trim, the threshold
    // after it; a negative trim at threshold 0; a threshold plus a positive trim; or the threshold
    // alone. Every reached case ends with the search's estimate and its counts.
    juce::String text;
    text << "Target  " << fixed (*r.targetLufs) << " LUFS: ";
    if (! r.targetMet)
        return text + "NOT REACHED: " + r.shortfall + "\n";
    text << "reached";
    if (r.userTrimDb)
        text << " with threshold " << fixed (r.thresholdDb) << " dB after your trim";
    else if (r.trimDb < 0.0)
        text << " by an input trim of " << fixed (r.trimDb) << " dB at threshold 0 dB";
    else if (r.trimDb > 0.0)
        text << " with threshold " << fixed (r.thresholdDb) << " dB and an input trim of " << signedFixed (r.trimDb, 1)
             << " dB";
    else
        text << " with threshold " << fixed (r.thresholdDb) << " dB";
    return text + " (the search's estimate " + fixed (r.search.lufs, 2) + " LUFS; " + juce::String (r.estimatePasses)
           + " estimates, " + juce::String (r.finalRenders) + " final render" + (r.finalRenders == 1 ? "" : "s")
           + ")\n";
}
} // namespace

juce::String formatDecibels (double value, int decimals)
{
    // NaN prints "-" and infinities print "-inf" or "inf". -0.004 at two decimals rounds to 0 and
    // prints "0.00", not "-0.00".
    if (std::isnan (value))
        return "-";
    if (std::isinf (value))
        return value < 0 ? "-inf" : "inf";
    // A value that rounds to zero has no sign: "-0.00" reads as a reading below zero.
    const auto scale = std::pow (10.0, decimals);
    if (std::round (std::abs (value) * scale) == 0.0)
        value = 0.0;
    return juce::String (value, decimals);
}

juce::var jsonNumber (double value)
{
    // A non-finite value becomes a void var, which jsonText writes as null.
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

float largestReduction (const std::vector<float>& reductionsDb)
{
    // Reductions are stored as dB at or below zero, and the depth comes back as a positive figure:
    // {-0.5, -3.2, 0} gives 3.2. An empty series, or one with no reduction, gives 0.
    float largest = 0.0f;
    for (auto r : reductionsDb)
        largest = std::max (largest, -r);
    return largest;
}

double averageReduction (double sumDb, long long ticks)
{
    // A sum of -250 dB over 1000 ticks averages 0.25 dB. Zero ticks gives 0, and a positive sum is
    // clamped to 0.
    return ticks > 0 ? std::max (0.0, -sumDb / (double) ticks) : 0.0;
}

juce::var measurementJson (const LoudnessMeasurement& m)
{
    // Returned as a var, which holds a reference to the object.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integratedLufs", jsonNumber (m.integratedLufs));
    object->setProperty ("loudnessRangeLu", jsonNumber (m.loudnessRangeLu));
    object->setProperty ("maxMomentaryLufs", jsonNumber (m.maxMomentaryLufs));
    object->setProperty ("maxShortTermLufs", jsonNumber (m.maxShortTermLufs));
    object->setProperty ("peakToLoudnessDb", jsonNumber (m.peakToLoudnessDb()));
    object->setProperty ("samplePeakDbfs", perChannel (m.samplePeakDb));
    object->setProperty ("truePeakDbtp", perChannel (m.truePeakDb));
    object->setProperty ("dcOffset", perChannel (m.dcOffset));
    // The overs keys appear only when overs were counted.
    if (m.oversAboveDb)
    {
        object->setProperty ("truePeakOvers", m.truePeakOvers);
        object->setProperty ("oversAboveDbtp", *m.oversAboveDb);
    }
    return object;
}

juce::var gainReductionJson (const FeedTrace& feed)
{
    auto* object = new juce::DynamicObject();
    // Without a published history, every figure is null rather than a misleading zero.
    const auto figure = [&] (double value) { return feed.hasHistory ? juce::var (value) : juce::var(); };
    object->setProperty ("largestLimiterReductionDb", figure (largestReduction (feed.limiterDb)));
    object->setProperty ("averageLimiterReductionDb", figure (averageReduction (feed.limiterSumDb, feed.ticks)));
    object->setProperty ("largestClipperReductionDb", figure (largestReduction (feed.clipperDb)));
    object->setProperty ("averageClipperReductionDb", figure (averageReduction (feed.clipperSumDb, feed.ticks)));
    return object;
}

juce::var pluginJson (const Report& r)
{
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty ("name", r.pluginName);
    plugin->setProperty ("vendor", r.pluginVendor);
    plugin->setProperty ("version", r.pluginVersion);
    plugin->setProperty ("bundle", r.bundlePath);
    return plugin;
}

juce::String formatReport (const Report& r)
{
    juce::String text;
    text << r.pluginName << " " << r.pluginVersion << " by " << r.pluginVendor << ", hosted as a VST3 from "
         << r.bundlePath << "\n";
    text << "Input   " << r.inputPath << "  (" << fixed (r.sampleRate, 0) << " Hz, "
         << (r.channels == 1 ? "mono" : "stereo") << ", " << fixed (r.seconds, 2) << " s)\n";
    // Counts as converted only when an output rate is set and differs from the input's.
    const auto converted = r.outputSampleRate > 0.0 && r.outputSampleRate != r.sampleRate;
    text << "Output  " << r.outputPath << "  (" << r.outputFormat
         << (converted ? ", converted from " + fixed (r.sampleRate, 0) + " Hz by libsoxr, same duration"
                       : juce::String (", same length"))
         << ", latency of " << r.latency
         << " samples compensated, blocks of " << r.blockSize << ")\n";
    text << "Settings " << settingsText (r.settings) << "\n";
    if (r.profile.isNotEmpty())
        text << "Profile " << r.profile << ": " << r.profileDescription << "\n";
    if (r.userTrimDb)
        text << "Trim    " << signedFixed (*r.userTrimDb, 1) << " dB before the plug-in (--trim)\n";

    if (r.targetUnmeasurable)
        text << "Target  none: the input has no measurable loudness; rendered with the threshold given\n";
    if (r.targetLufs)
        text << targetLine (r);
    // This trim line appears only when neither the target line nor the user-trim line already
    // accounts for the trim.
    if (! r.targetLufs && ! r.userTrimDb && r.trimDb != 0.0)
        text << "Trim    " << signedFixed (r.trimDb, 1) << " dB before the plug-in\n";
    if (r.maxTruePeakDb)
    {
        text << "Limit   " << fixed (*r.maxTruePeakDb) << " dBTP: " << (r.peakMet ? "held" : "NOT HELD")
             << "; true peak " << fixed (r.ownPeakDb, 2) << " dBTP " << truePeakMethod;
        // A 4x BS.1770 meter reads low on most material; only when it reads higher is it worth a word.
        if (r.ebur128PeakDb > r.ownPeakDb + 0.005)
            text << " (libebur128's 4x meter reads " << fixed (r.ebur128PeakDb, 2) << ")";
        text << "; ceiling " << fixed (r.ceilingDb) << " dB";
        if (r.ceilingDb < r.ceilingAskedDb)
            text << " (lowered from " << fixed (r.ceilingAskedDb) << " dB to hold the limit)";
        text << "\n";
    }
    // The codec lines get the output rate, or the input rate when none was set.
    text << codecReportLines (r.codecs, r.maxTruePeakDb, r.outputSampleRate > 0.0 ? r.outputSampleRate : r.sampleRate);
    if (! r.written)
        text << "Nothing written (--closest writes the closest file)\n";

    const auto& in = r.input;
    const auto& out = r.output;
    text << "\nMeasured with libebur128                Input     Output\n";
    text << row ("Integrated loudness (LUFS)", fixed (in.integratedLufs), fixed (out.integratedLufs));
    text << row ("Loudness range (LU)", fixed (in.loudnessRangeLu), fixed (out.loudnessRangeLu));
    text << row ("Max momentary (LUFS)", fixed (in.maxMomentaryLufs), fixed (out.maxMomentaryLufs));
    text << row ("Max short-term (LUFS)", fixed (in.maxShortTermLufs), fixed (out.maxShortTermLufs));
    text << row ("Peak to loudness (PLR, dB)", fixed (in.peakToLoudnessDb()), fixed (out.peakToLoudnessDb()));
    // One row per input channel; output figures are read at the same index.
    const auto count = in.samplePeakDb.size();
    for (size_t ch = 0; ch < count; ++ch)
        text << row ("Sample peak " + channelName (ch, count) + " (dBFS)",
                     fixed (valueAt (in.samplePeakDb, ch), 2),
                     fixed (valueAt (out.samplePeakDb, ch), 2));
    for (size_t ch = 0; ch < count; ++ch)
        text << row ("True peak " + channelName (ch, count) + " (dBTP, 32x)",
                     fixed (valueAt (in.truePeakDb, ch), 2),
                     fixed (valueAt (out.truePeakDb, ch), 2));
    // The output's overs level is preferred, and the input's used otherwise; with neither counted
    // there is no row.
    if (const auto level = out.oversAboveDb ? out.oversAboveDb : in.oversAboveDb)
        text << row ("True-peak overs > " + fixed (*level) + " dBTP", oversText (in), oversText (out));
    for (size_t ch = 0; ch < count; ++ch)
        text << row ("DC offset " + channelName (ch, count),
                     signedFixed (valueAt (in.dcOffset, ch), 5),
                     signedFixed (valueAt (out.dcOffset, ch), 5));
    text << "  Ceiling " << fixed (r.ceilingDb) << " dB\n";

    text << "\nGain reduction, as the plug-in reports it\n";
    // Without history, a single line takes the place of both stages.
    if (r.feed.hasHistory)
    {
        const auto stage = [&] (const juce::String& name, const std::vector<float>& trace, double sum)
        {
            return "  " + name.paddedRight (' ', 12) + "largest " + fixed (largestReduction (trace)) + " dB, average "
                   + fixed (averageReduction (sum, r.feed.ticks)) + " dB\n";
        };
        text << stage ("Limiter", r.feed.limiterDb, r.feed.limiterSumDb);
        text << stage ("Clipper", r.feed.clipperDb, r.feed.clipperSumDb);
    }
    else
        text << "  not published by this build of the plug-in\n";
    return text;
}

juce::String reportAsJson (const Report& r)
{
    // Keys appear in the order they are set here, because jsonText writes properties by index.
    auto* root = new juce::DynamicObject();
    root->setProperty ("plugin", pluginJson (r));
    root->setProperty ("input", r.inputPath);
    root->setProperty ("output", r.outputPath);
    root->setProperty ("outputFormat", r.outputFormat);
    root->setProperty ("sampleRate", r.sampleRate);
    // Falls back to the input rate when there was no conversion.
    root->setProperty ("outputSampleRate", r.outputSampleRate > 0.0 ? r.outputSampleRate : r.sampleRate);
    root->setProperty ("channels", r.channels);
    root->setProperty ("seconds", r.seconds);
    root->setProperty ("blockSize", r.blockSize);
    root->setProperty ("latencySamples", r.latency);
    // Null when no profile was chosen.
    root->setProperty ("profile", r.profile.isNotEmpty() ? juce::var (r.profile) : juce::var());
    auto settings = settingsJson (r.settings);
    // The trim goes into the settings object that settingsJson built, rounded to tenths like the
    // other settings.
    settings.getDynamicObject()->setProperty ("trimDb", tenths (r.trimDb));
    root->setProperty ("settings", settings);
    root->setProperty ("userTrimDb", r.userTrimDb ? juce::var (*r.userTrimDb) : juce::var());
    root->setProperty ("ceilingDb", tenths (r.ceilingDb));
    root->setProperty ("inputLoudness", measurementJson (r.input));
    root->setProperty ("outputLoudness", measurementJson (r.output));

    if (r.targetLufs)
    {
        auto* target = new juce::DynamicObject();
        target->setProperty ("lufs", *r.targetLufs);
        target->setProperty ("reachable", r.targetMet);
        target->setProperty ("thresholdDb", tenths (r.thresholdDb));
        target->setProperty ("trimDb", tenths (r.trimDb));
        target->setProperty ("shortfall", r.shortfall);
        target->setProperty ("estimates", r.estimatePasses);
        target->setProperty ("finalRenders", r.finalRenders);
        // The search's own figure; the delivered loudness is outputLoudness.
        target->setProperty ("estimatedLufs", jsonNumber (r.search.lufs));
        target->setProperty ("lufsAtThreshold0", jsonNumber (r.search.quietestLufs));
        target->setProperty ("loudestLufs", jsonNumber (r.search.loudestLufs));
        target->setProperty ("loudestThresholdDb", tenths (r.search.loudestThresholdDb));
        target->setProperty ("renders", r.search.renders);
        root->setProperty ("target", target);
    }

    root->setProperty ("written", r.written);
    // A reason is given only when nothing was written.
    if (! r.written)
        root->setProperty ("reason", r.notWrittenReason);
    if (r.maxTruePeakDb)
    {
        auto* limit = new juce::DynamicObject();
        limit->setProperty ("maxTruePeakDbtp", *r.maxTruePeakDb);
        limit->setProperty ("held", r.peakMet);
        limit->setProperty ("ceilingAskedDb", tenths (r.ceilingAskedDb));
        limit->setProperty ("ceilingUsedDb", tenths (r.ceilingDb));
        limit->setProperty ("ebur128TruePeakDbtp", jsonNumber (r.ebur128PeakDb));
        limit->setProperty ("ownTruePeakDbtp", jsonNumber (r.ownPeakDb));
        root->setProperty ("truePeak", limit);
    }
    // The codecs key appears only when there are codec results.
    if (! r.codecs.empty())
        root->setProperty ("codecs", codecReportJson (r.codecs, r.maxTruePeakDb));
    root->setProperty ("pluginReadings", gainReductionJson (r.feed));
    return jsonText (juce::var (root));
}
} // namespace render
