#include "tools/render/delivery/PendingOutputs.h"

#include "tools/render/delivery/Renderer.h"
#include "tools/render/io/Dither.h"
#include "tools/render/io/SinkThread.h"
#include "tools/render/measure/CompanionTap.h"

namespace render
{

// One track's way to its file: dither, then the file, libebur128 and the
// tool's own true-peak check all read the same quantised samples; each of
// them, the dither too, on a thread of its own beside the render.
struct PendingOutputs::Output
{
    std::unique_ptr<AudioFileSink> file;
    std::shared_ptr<LoudnessMeter> meter = std::make_shared<LoudnessMeter>();
    TruePeakChecker ownPeak;
    std::unique_ptr<SinkSet> stored, written;
    std::vector<std::unique_ptr<SinkThread>> consumers;
    std::unique_ptr<QuantisingSink> quantised;
    std::unique_ptr<SinkThread> dithering;
    std::unique_ptr<CompanionTap> readings;
    std::vector<std::unique_ptr<CodecPeakCheck>> codecs;

    void start (int channels, const OutputFormat& format)
    {
        for (auto* sink : std::initializer_list<AudioSink*>{ stored.get(), meter.get(), &ownPeak })
            consumers.push_back (std::make_unique<SinkThread> (*sink, channels));
        for (auto& codec : codecs)
            consumers.push_back (std::make_unique<SinkThread> (*codec, channels));
        written = std::make_unique<SinkSet> (std::initializer_list<AudioSink*>{});
        for (auto& c : consumers)
            written->add (*c);
        quantised = std::make_unique<QuantisingSink> (*written, channels, format);
        dithering = std::make_unique<SinkThread> (*quantised, channels);
    }

    bool finish (juce::String& error)
    {
        bool ok = dithering->finish (error);
        for (auto& c : consumers)
            ok = c->finish (error) && ok;
        for (auto& codec : codecs)
            ok = ok && codec->finish (error);
        return meter->finish (error) && ok;
    }
};

PendingOutputs::PendingOutputs (PluginPool& p,
                                Delivery& d,
                                const std::vector<TrackInput>& t,
                                const std::vector<juce::File>& o,
                                const std::vector<OutputFormat>& f,
                                int b)
    : pool (p)
    , delivery (d)
    , tracks (t)
    , files (o)
    , formats (f)
    , blockSize (b)
{
}

PendingOutputs::~PendingOutputs() = default;

void PendingOutputs::checkCodecs (const std::vector<LossyCodec>& list, const juce::File& folder)
{
    codecs = list;
    previewFolder = folder;
}

juce::File PendingOutputs::previewFile (const juce::File& folder, const juce::File& output, LossyCodec codec)
{
    return folder.getChildFile (output.getFileNameWithoutExtension() + specOf (codec).extension);
}

bool PendingOutputs::deliver (const DeliverySetting& setting,
                              std::vector<DeliveredTrack>& delivered,
                              juce::String& error)
{
    const auto state = delivery.stateFor (setting);
    const auto gain = juce::Decibels::decibelsToGain ((float) setting.trimDb, -1000.0f);

    pending.clear(); // an earlier attempt's files go
    std::vector<std::unique_ptr<PassTask>> tasks;
    std::vector<PassTask*> list;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        auto out = std::make_unique<Output>();
        out->meter->countOvers (oversLevelDb);
        if (files[i] != juce::File())
        {
            out->file =
                AudioFileSink::create (files[i], formats[i], track.channels, track.sampleRate, error, track.length);
            if (out->file == nullptr)
                return false;
        }
        if (! out->meter->prepare (track.channels, track.sampleRate, error, true))
            return false;
        if (i < tags.size() && ! out->file->setTags (tags[i], error))
            return false;
        out->ownPeak.reset (track.channels);
        for (const auto codec : codecs)
        {
            out->codecs.push_back (std::make_unique<CodecPeakCheck>());
            const auto preview = previewFolder == juce::File()
                                     ? std::optional<juce::File>()
                                     : std::optional<juce::File> (previewFile (previewFolder, files[i], codec));
            if (! out->codecs.back()->prepare (codec, track.channels, track.sampleRate, preview, error))
                return false;
        }
        out->stored = std::make_unique<SinkSet> (std::initializer_list<AudioSink*>{});
        if (out->file != nullptr)
            out->stored->add (*out->file);
        if (i == 0)
        {
            levels = std::make_unique<LevelTrace> (track.sampleRate);
            out->stored->add (*levels);
        }
        out->start (track.channels, formats[i]);

        auto task = std::make_unique<PassTask>();
        task->track = &track;
        task->length = track.length;
        task->state = state;
        task->inputGain = gain;
        task->blockSize = blockSize;
        task->measureLoudness = false;
        task->output = [sink = out->dithering.get()] (const juce::AudioBuffer<float>& block, juce::String& e)
        { return sink->write (block, e); };
        // The plug-in's own readings of every track; the first track's
        // instance may be one the caller keeps.
        out->readings =
            std::make_unique<CompanionTap> (i == 0 ? companion : nullptr, track.channels, track.sampleRate, blockSize);
        task->inputTap = out->readings.get();
        task->starting = [tap = out->readings.get(), state] { tap->start (state); };
        task->ended = [tap = out->readings.get()] { tap->end(); };
        list.push_back (task.get());
        tasks.push_back (std::move (task));
        pending.push_back (std::move (out));
    }

    const auto ok = pool.run (
        list,
        [this] (juce::int64 frames) { delivery.reportFrames (frames); },
        error);
    // Every consumer waited for, even after a failure: none outlives its sink.
    juce::String consumerError;
    bool consumed = true;
    for (auto& out : pending)
        consumed = out->finish (consumerError) && consumed;
    if (! ok)
        return false;
    if (! consumed)
    {
        error = consumerError;
        return false;
    }
    latency = pool.first().instance().getLatencySamples();
    trace = pending.front()->readings->trace();

    delivered.clear();
    for (auto& out : pending)
    {
        out->ownPeak.finish();
        DeliveredTrack d;
        d.measured = out->meter->measurement();
        d.ownTruePeakDb = out->ownPeak.peakDb();
        d.meter = out->meter;
        d.readings = out->readings->trace();
        for (const auto& codec : out->codecs)
            d.codecs.push_back (codec->reading());
        delivered.push_back (std::move (d));
    }
    return true;
}

bool PendingOutputs::keep (juce::String& error)
{
    for (auto& out : pending)
    {
        if (out->file != nullptr && ! out->file->commit (error))
            return false;
        for (auto& codec : out->codecs)
            if (! codec->commitPreview (error))
                return false;
    }
    return true;
}
} // namespace render
