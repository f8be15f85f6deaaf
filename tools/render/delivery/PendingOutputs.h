#pragma once

#include "tools/render/delivery/Delivery.h"
#include "tools/render/io/AudioFileSink.h"
#include "tools/render/measure/FeedReader.h"
#include "tools/render/measure/LevelTrace.h"

class OrvoAudioProcessor;

namespace render
{
// The final renders of a job: every track rendered with one setting on the
// pool (as many at once as it has instances), streamed through dither into a temporary file beside its
// output and measured as the file holds it. Only keep() puts the files in
// place, so a render that misses its target never replaces anything. An
// output named by an empty file is measured only (analyze).
class PendingOutputs
{
public:
    PendingOutputs (PluginPool& pool,
                    Delivery& delivery,
                    const std::vector<TrackInput>& tracks,
                    const std::vector<juce::File>& outputs,
                    const std::vector<OutputFormat>& formats,
                    int blockSize);
    ~PendingOutputs();

    // The in-process instance that reads the first track, kept for the
    // pictures; may be null (every track gets one of its own then).
    void setCompanion (OrvoAudioProcessor* processor) { companion = processor; }

    // Encodes every output with these codecs as it is written and reads the
    // decodes' true peaks; with a preview folder, keep() also writes the
    // encodes there, named after their outputs.
    void checkCodecs (const std::vector<LossyCodec>& codecs, const juce::File& previewFolder = {});
    // The tags each output carries, one per track.
    void setTags (std::vector<Tags> perTrack) { tags = std::move (perTrack); }
    // Where keep() writes an output's encode with a codec.
    static juce::File previewFile (const juce::File& folder, const juce::File& output, LossyCodec codec);

    // Counts the true-peak overs of every output above this level.
    void countOvers (double levelDb) { oversLevelDb = levelDb; }

    bool deliver (const DeliverySetting& setting, std::vector<DeliveredTrack>& delivered, juce::String& error);
    DeliverFunction function()
    {
        return [this] (const DeliverySetting& s, std::vector<DeliveredTrack>& d, juce::String& e)
        { return deliver (s, d, e); };
    }

    // Moves every pending file into place.
    bool keep (juce::String& error);

    // From the last render: the latency, the first track's output level and
    // the companion's readings.
    int latency = 0;
    std::unique_ptr<LevelTrace> levels;
    FeedTrace trace;

private:
    struct Output;
    // A track's file, meters and readings, made as its render starts.
    std::unique_ptr<Output> openOutput (size_t track, juce::String& error);

    PluginPool& pool;
    Delivery& delivery;
    const std::vector<TrackInput>& tracks;
    std::vector<juce::File> files;
    std::vector<OutputFormat> formats;
    std::vector<std::unique_ptr<Output>> pending;
    int blockSize;
    OrvoAudioProcessor* companion = nullptr;
    std::optional<double> oversLevelDb;
    std::vector<LossyCodec> codecs;
    juce::File previewFolder;
    std::vector<Tags> tags;
};
} // namespace render
