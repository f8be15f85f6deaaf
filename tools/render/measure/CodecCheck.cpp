/*
 * Runs a delivered file through one lossy codec and measures the decode. prepare() builds a
 * LossyRoundTrip whose decoded output goes into both true-peak meters; write() passes each block
 * to it; finish() drains the codec and then closes the meters; only after that is reading()
 * complete. The two free functions merge these readings across tracks and across renders.
 */
#include "tools/render/measure/CodecCheck.h"

namespace render
{
bool CodecPeakCheck::prepare (
    LossyCodec which, int numChannels, double sampleRate, const std::optional<juce::File>& preview, juce::String& error)
{
    codec = which;
    ownPeak.reset (numChannels);
    // If this fails, roundTrip stays null, and write(), finish() and reading() must not be called.
    if (! truePeak.prepareFor (numChannels, sampleRate, EBUR128_MODE_TRUE_PEAK, error))
        return false;
    roundTrip = LossyRoundTrip::create (which, numChannels, sampleRate, decoded, preview, error);
    return roundTrip != nullptr;
}

bool CodecPeakCheck::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    return roundTrip->write (block, error);
}

bool CodecPeakCheck::finish (juce::String& error)
{
    // The meter is finished only after the codec has drained, because draining still sends decoded
    // audio into it. If the codec fails, truePeak.finish() is skipped.
    if (! roundTrip->finish (error) || ! truePeak.finish (error))
        return false;
    ownPeak.finish();
    return true;
}

CodecReading CodecPeakCheck::reading() const
{
    CodecReading r;
    r.codec = codec;
    r.codecRate = roundTrip->codecRate();
    r.truePeakDb = ownPeak.peakDb();
    for (auto db : truePeak.truePeaksDb())
        r.truePeakDb = juce::jmax (r.truePeakDb, db);
    return r;
}

bool CodecPeakCheck::commitPreview (juce::String& error)
{
    return roundTrip->commitPreview (error);
}

std::vector<CodecReading> highestPerCodec (const std::vector<std::vector<CodecReading>>& tracks)
{
    std::vector<CodecReading> highest;
    for (const auto& track : tracks)
        for (const auto& r : track)
        {
            // The first reading of a codec is copied whole, including its codecRate. Later
            // readings of that codec only raise the peak.
            auto it = std::find_if (highest.begin(), highest.end(), [&] (auto& h) { return h.codec == r.codec; });
            if (it == highest.end())
                highest.push_back (r);
            else
                it->truePeakDb = juce::jmax (it->truePeakDb, r.truePeakDb);
        }
    return highest;
}

void noteCodecReadings (std::vector<CodecOutcome>& outcomes,
                        const std::vector<CodecReading>& readings,
                        float ceilingDb,
                        double limitDb)
{
    for (const auto& r : readings)
    {
        auto it =
            std::find_if (outcomes.begin(), outcomes.end(), [&] (auto& o) { return o.delivered.codec == r.codec; });
        if (it == outcomes.end())
            it = outcomes.insert (outcomes.end(), CodecOutcome{});
        // delivered is overwritten on each call, so the last render noted counts as the file
        // delivered.
        it->delivered = r;
        // This keeps the highest ceiling that held. If -1.0 held and then -0.5 holds, the result
        // is -0.5; a later -2.0 that holds leaves -0.5. On the first hold, value_or gives
        // ceilingDb itself.
        if (r.truePeakDb <= limitDb)
            it->heldAtCeilingDb = juce::jmax (ceilingDb, it->heldAtCeilingDb.value_or (ceilingDb));
    }
}
} // namespace render
