/*
 * Judges and reports each checked codec's decoded true peak against an optional limit, in text and
 * in JSON. One test, held, decides the verdicts. The text lines, the HTML verdicts that call
 * codecHeld and the JSON held flag therefore agree.
 */
#include "tools/render/report/CodecReport.h"

#include "tools/render/report/Report.h"

namespace render
{
namespace
{
bool held (const CodecOutcome& c, std::optional<double> limitDb)
{
    // With no limit every decode holds; with a limit, a NaN peak compares false and counts as not
    // held, while a peak of minus infinity holds.
    return ! limitDb || c.delivered.truePeakDb <= *limitDb;
}

juce::String rateNote (const CodecReading& r, int masterRate)
{
    if (r.codecRate == masterRate || r.codecRate == 0)
        return {};
    // The rate is taken as Hz and shown in kHz with trailing zeros and the point trimmed: 48000
    // gives "48.0" and then "48", while 44100 stays "44.1".
    return " (at " + juce::String (r.codecRate / 1000.0, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
           + " kHz)";
}

juce::var tenths (float value)
{
    return std::round ((double) value * 10.0) / 10.0;
}
} // namespace

bool codecHeld (const CodecOutcome& codec, std::optional<double> limitDb)
{
    return held (codec, limitDb);
}

juce::String codecVerdict (const CodecOutcome& c, std::optional<double> limitDb)
{
    juce::String text = held (c, limitDb) ? "held" : "NOT HELD";
    // How far the decode sits from the limit tells whether the ceiling could go up.
    if (limitDb && std::isfinite (c.delivered.truePeakDb))
    {
        // Positive room means the decode sits under the limit: a -1.0 dBTP limit and a -5.0 dBTP
        // decode give "4.00 dB under". The sign picks the word and the figure is its size.
        const auto room = *limitDb - (double) c.delivered.truePeakDb;
        text << ", " << formatDecibels (std::abs (room), 2) << " dB " << (room >= 0.0 ? "under" : "over")
             << " the limit";
    }
    if (c.heldAtCeilingDb)
        text << "; holds with the ceiling at " << formatDecibels (*c.heldAtCeilingDb) << " dB or lower";
    else if (limitDb)
        text << " at every ceiling tried";
    return text;
}

juce::String
    codecReportLines (const std::vector<CodecOutcome>& codecs, std::optional<double> limitDb, double masterRate)
{
    if (codecs.empty())
        return {};
    juce::String text = "Codecs  decoded and read at the master's rate";
    if (limitDb)
        text << ", against the limit of " << juce::String (*limitDb, 1) << " dBTP";
    text << "\n";
    for (const auto& c : codecs)
    {
        const auto& r = c.delivered;
        text << "  "
             << (juce::String (specOf (r.codec).label) + rateNote (r, (int) std::lround (masterRate)))
                    .paddedRight (' ', 30)
             << formatDecibels (r.truePeakDb, 2).paddedLeft (' ', 7) << " dBTP  " << codecVerdict (c, limitDb) << "\n";
    }
    return text;
}

juce::var codecReportJson (const std::vector<CodecOutcome>& codecs, std::optional<double> limitDb)
{
    juce::Array<juce::var> list;
    for (const auto& c : codecs)
    {
        const auto& spec = specOf (c.delivered.codec);
        auto* object = new juce::DynamicObject();
        object->setProperty ("codec", spec.name);
        object->setProperty ("label", spec.label);
        object->setProperty ("bitRate", spec.bitRate);
        object->setProperty ("codecRateHz", c.delivered.codecRate);
        object->setProperty ("decodedTruePeakDbtp",
                             std::isfinite (c.delivered.truePeakDb) ? juce::var (c.delivered.truePeakDb) : juce::var());
        object->setProperty ("held", held (c, limitDb));
        // Room is rounded to hundredths, matching the two decimals of the text, and is empty
        // without a limit or a finite peak.
        object->setProperty ("roomDb",
                             limitDb && std::isfinite (c.delivered.truePeakDb)
                                 ? juce::var (std::round ((*limitDb - c.delivered.truePeakDb) * 100.0) / 100.0)
                                 : juce::var());
        object->setProperty ("heldAtCeilingDb", c.heldAtCeilingDb ? tenths (*c.heldAtCeilingDb) : juce::var());
        list.add (object);
    }
    return list;
}
} // namespace render
