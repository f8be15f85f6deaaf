#include "tools/render/report/Report.h"

#include <algorithm>

namespace render
{
namespace
{
constexpr const char* channelNames[] = { "L", "R" };
// The plug-in publishes -100 LUFS while it has no integrated value yet.
constexpr float noPluginLoudness = -99.0f;

juce::String fixed (double value, int decimals = 1)
{
    if (std::isinf (value))
        return value < 0 ? "-inf" : "inf";
    return juce::String (value, decimals);
}

juce::String row (const juce::String& name, const juce::String& in, const juce::String& out)
{
    return "  " + name.paddedRight (' ', 26) + in.paddedLeft (' ', 9) + out.paddedLeft (' ', 11) + "\n";
}

juce::String channelName (size_t index, size_t count)
{
    return count == 1 ? juce::String ("mono") : juce::String (channelNames[juce::jmin<size_t> (index, 1)]);
}

juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

// Thresholds and ceilings move in 0.1 dB steps; keeps float noise out of the JSON.
juce::var tenths (float value)
{
    return std::round ((double) value * 10.0) / 10.0;
}

juce::var perChannel (const std::vector<double>& values)
{
    juce::Array<juce::var> list;
    for (auto v : values)
        list.add (number (v));
    return list;
}

juce::var measurementJson (const LoudnessMeasurement& m)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("integratedLufs", number (m.integratedLufs));
    object->setProperty ("loudnessRangeLu", number (m.loudnessRangeLu));
    object->setProperty ("samplePeakDbfs", perChannel (m.samplePeakDb));
    object->setProperty ("truePeakDbtp", perChannel (m.truePeakDb));
    return object;
}
} // namespace

float largestReduction (const std::vector<float>& reductionsDb)
{
    float largest = 0.0f;
    for (auto r : reductionsDb)
        largest = std::max (largest, -r);
    return largest;
}

juce::String formatReport (const Report& r)
{
    juce::String text;
    text << r.pluginName << " " << r.pluginVersion << " by " << r.pluginVendor << ", hosted as a VST3 from "
         << r.bundlePath << "\n";
    text << "Input   " << r.inputPath << "  (" << fixed (r.sampleRate, 0) << " Hz, "
         << (r.channels == 1 ? "mono" : "stereo") << ", " << fixed (r.seconds, 2) << " s)\n";
    text << "Output  " << r.outputPath << "  (" << r.outputFormat << ", same length, latency of " << r.latency
         << " samples compensated, blocks of " << r.blockSize << ")\n";
    text << "Settings " << r.settings.joinIntoString (", ") << "\n";

    if (r.targetUnmeasurable)
        text << "Target  none: the input has no measurable loudness; rendered with the threshold given\n";
    if (r.targetLufs)
    {
        text << "Target  " << fixed (*r.targetLufs) << " LUFS: ";
        if (r.targetMet)
        {
            text << "reached";
            if (r.trimDb < 0.0)
                text << " by an input trim of " << fixed (r.trimDb) << " dB at threshold 0 dB";
            else
                text << " with threshold " << fixed (r.search.thresholdDb) << " dB";
            text << " (" << r.estimatePasses << " estimates, " << r.finalRenders << " final render"
                 << (r.finalRenders == 1 ? "" : "s") << ")\n";
        }
        else
            text << "NOT REACHED: " << r.shortfall << "\n";
    }
    if (! r.targetLufs && r.trimDb != 0.0)
        text << "Trim    " << fixed (r.trimDb) << " dB before the plug-in\n";
    if (r.maxTruePeakDb)
    {
        text << "Limit   " << fixed (*r.maxTruePeakDb) << " dBTP: " << (r.peakMet ? "held" : "NOT HELD")
             << "; true peak " << fixed (r.ebur128PeakDb, 2) << " dBTP by libebur128, " << fixed (r.ownPeakDb, 2)
             << " dBTP by the tool's 8x check; ceiling " << fixed (r.ceilingDb) << " dB";
        if (r.ceilingDb < r.ceilingAskedDb)
            text << " (lowered from " << fixed (r.ceilingAskedDb) << " dB to hold the limit)";
        text << "\n";
    }
    if (! r.written)
        text << "Nothing written (--closest writes the closest file)\n";

    text << "\nMeasured with libebur128            Input     Output\n";
    text << row ("Integrated loudness (LUFS)", fixed (r.input.integratedLufs), fixed (r.output.integratedLufs));
    text << row ("Loudness range (LU)", fixed (r.input.loudnessRangeLu), fixed (r.output.loudnessRangeLu));
    for (size_t ch = 0; ch < r.input.samplePeakDb.size(); ++ch)
        text << row ("Sample peak " + channelName (ch, r.input.samplePeakDb.size()) + " (dBFS)",
                     fixed (r.input.samplePeakDb[ch], 2),
                     fixed (r.output.samplePeakDb[ch], 2));
    for (size_t ch = 0; ch < r.input.truePeakDb.size(); ++ch)
        text << row ("True peak " + channelName (ch, r.input.truePeakDb.size()) + " (dBTP)",
                     fixed (r.input.truePeakDb[ch], 2),
                     fixed (r.output.truePeakDb[ch], 2));
    text << "  Ceiling " << fixed (r.ceilingDb) << " dB\n";

    text << "\nReported by the plug-in\n";
    if (r.feed.hasHistory)
        text << "  Largest reduction           limiter " << fixed (largestReduction (r.feed.limiterDb))
             << " dB, clipper " << fixed (largestReduction (r.feed.clipperDb)) << " dB\n";
    else
        text << "  Largest reduction           not published by this build of the plug-in\n";
    if (r.feed.hasLoudness && r.feed.integratedLufs > noPluginLoudness)
        text << "  Integrated loudness         " << fixed (r.feed.integratedLufs, 2)
             << " LUFS (libebur128: " << fixed (r.output.integratedLufs, 2) << " LUFS)\n";
    else
        text << "  Integrated loudness         no reading from this build of the plug-in (libebur128: "
             << fixed (r.output.integratedLufs, 2) << " LUFS)\n";
    return text;
}

juce::String reportAsJson (const Report& r)
{
    auto* plugin = new juce::DynamicObject();
    plugin->setProperty ("name", r.pluginName);
    plugin->setProperty ("vendor", r.pluginVendor);
    plugin->setProperty ("version", r.pluginVersion);
    plugin->setProperty ("bundle", r.bundlePath);

    auto* root = new juce::DynamicObject();
    root->setProperty ("plugin", plugin);
    root->setProperty ("input", r.inputPath);
    root->setProperty ("output", r.outputPath);
    root->setProperty ("outputFormat", r.outputFormat);
    root->setProperty ("sampleRate", r.sampleRate);
    root->setProperty ("channels", r.channels);
    root->setProperty ("seconds", r.seconds);
    root->setProperty ("blockSize", r.blockSize);
    root->setProperty ("latencySamples", r.latency);
    root->setProperty ("settings", r.settings);
    root->setProperty ("ceilingDb", tenths (r.ceilingDb));
    root->setProperty ("inputLoudness", measurementJson (r.input));
    root->setProperty ("outputLoudness", measurementJson (r.output));

    if (r.targetLufs)
    {
        auto* target = new juce::DynamicObject();
        target->setProperty ("lufs", *r.targetLufs);
        target->setProperty ("reachable", r.targetMet);
        target->setProperty ("thresholdDb", tenths (r.search.thresholdDb));
        target->setProperty ("trimDb", std::round (r.trimDb * 10.0) / 10.0);
        target->setProperty ("shortfall", r.shortfall);
        target->setProperty ("estimates", r.estimatePasses);
        target->setProperty ("finalRenders", r.finalRenders);
        target->setProperty ("reachedLufs", number (r.search.lufs));
        target->setProperty ("lufsAtThreshold0", number (r.search.quietestLufs));
        target->setProperty ("loudestLufs", number (r.search.loudestLufs));
        target->setProperty ("loudestThresholdDb", tenths (r.search.loudestThresholdDb));
        target->setProperty ("renders", r.search.renders);
        root->setProperty ("target", target);
    }

    root->setProperty ("written", r.written);
    if (r.maxTruePeakDb)
    {
        auto* limit = new juce::DynamicObject();
        limit->setProperty ("maxTruePeakDbtp", *r.maxTruePeakDb);
        limit->setProperty ("held", r.peakMet);
        limit->setProperty ("ceilingAskedDb", tenths (r.ceilingAskedDb));
        limit->setProperty ("ceilingUsedDb", tenths (r.ceilingDb));
        limit->setProperty ("ebur128TruePeakDbtp", number (r.ebur128PeakDb));
        limit->setProperty ("ownTruePeakDbtp", number (r.ownPeakDb));
        root->setProperty ("truePeak", limit);
    }

    auto* reported = new juce::DynamicObject();
    reported->setProperty ("largestLimiterReductionDb",
                           r.feed.hasHistory ? juce::var (largestReduction (r.feed.limiterDb)) : juce::var());
    reported->setProperty ("largestClipperReductionDb",
                           r.feed.hasHistory ? juce::var (largestReduction (r.feed.clipperDb)) : juce::var());
    reported->setProperty ("integratedLufs",
                           r.feed.hasLoudness && r.feed.integratedLufs > noPluginLoudness
                               ? juce::var (r.feed.integratedLufs)
                               : juce::var());
    root->setProperty ("pluginReadings", reported);

    return juce::JSON::toString (juce::var (root));
}
} // namespace render
