#pragma once

#include "tools/render/Delivery.h"
#include "tools/render/FeedReader.h"

class OrvoAudioProcessor;

namespace render
{
// The final renders of a job: every track rendered with one setting, all at
// once on the pool, written to a file of its own beside its output and
// measured as written. Only keep() puts them in place, so a render that
// misses its target never replaces anything.
class PendingOutputs
{
public:
    PendingOutputs (PluginPool& pool,
                    Delivery& delivery,
                    const std::vector<TrackInput>& tracks,
                    const std::vector<juce::File>& outputs,
                    SampleFormat format,
                    int blockSize);
    ~PendingOutputs();

    // Also feeds the first track through this in-process instance, on a
    // thread of its own, for its readings and the pictures; may be null.
    void setCompanion (OrvoAudioProcessor* processor) { companion = processor; }

    bool deliver (const DeliverySetting& setting, std::vector<DeliveredTrack>& delivered, juce::String& error);
    DeliverFunction function()
    {
        return [this] (const DeliverySetting& s, std::vector<DeliveredTrack>& d, juce::String& e)
        { return deliver (s, d, e); };
    }

    // Moves every pending file into place.
    bool keep (juce::String& error);

    // The last render of each track, its latency and the companion's readings.
    std::vector<AudioData> rendered;
    std::vector<LoudnessMeasurement> measured; // as written
    int latency = 0;
    FeedTrace trace;

private:
    PluginPool& pool;
    Delivery& delivery;
    const std::vector<TrackInput>& tracks;
    std::vector<juce::File> outputs;
    std::vector<std::unique_ptr<juce::TemporaryFile>> pending;
    SampleFormat format;
    int blockSize;
    OrvoAudioProcessor* companion = nullptr;
};
} // namespace render
