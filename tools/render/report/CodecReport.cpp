#include "tools/render/report/CodecReport.h"

namespace render
{
namespace
{
bool held (const CodecOutcome& c, std::optional<double> limitDb)
{
    return ! limitDb || c.delivered.truePeakDb <= *limitDb;
}

juce::String rateNote (const CodecReading& r, int masterRate)
{
    if (r.codecRate == masterRate || r.codecRate == 0)
        return {};
    return " (at " + juce::String (r.codecRate / 1000.0, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
           + " kHz)";
}

juce::var tenths (float value)
{
    return std::round ((double) value * 10.0) / 10.0;
}
} // namespace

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
             << juce::String (r.truePeakDb, 2).paddedLeft (' ', 7) << " dBTP  ";
        if (! held (c, limitDb))
            text << "NOT HELD";
        else
            text << "held";
        if (c.heldAtCeilingDb)
            text << "; needs the ceiling at " << juce::String (*c.heldAtCeilingDb, 1) << " dB or lower";
        else if (limitDb)
            text << " at no ceiling tried";
        text << "\n";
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
        object->setProperty ("heldAtCeilingDb", c.heldAtCeilingDb ? tenths (*c.heldAtCeilingDb) : juce::var());
        list.add (object);
    }
    return list;
}
} // namespace render
