#include "tools/render/delivery/PendingOutputs.h"

#include "tools/render/delivery/Renderer.h"
#include "tools/render/io/Dither.h"
#include "tools/render/io/RateConverter.h"
#include "tools/render/io/SinkThread.h"
#include "tools/render/measure/CompanionTap.h"

namespace render
{

// One track's way to its file: the rate conversion when asked for, dither,
// then the file and the meters (the whole band's true peak among them) all read the
// same quantised samples; each of them, the conversion and dither too, on a
// thread of its own beside the render. Made when the track's render starts
// and reduced to its file and its figures when it ends, so that memory
// follows the renders at work, not the tracks.
struct PendingOutputs::Output
{
    std::unique_ptr<AudioFileSink> file;
    std::shared_ptr<LoudnessMeter> meter = std::make_shared<LoudnessMeter>();
    std::unique_ptr<SinkSet> stored, written;
    std::vector<std::unique_ptr<SinkThread>> consumers;
    std::unique_ptr<QuantisingSink> quantised;
    std::unique_ptr<RateConverter> converter;
    std::unique_ptr<SinkThread> dithering;
    std::unique_ptr<CompanionTap> readings;
    std::vector<std::unique_ptr<CodecPeakCheck>> codecs;
    DeliveredTrack result; // once finished
    bool keepEncodes = false;

    bool start (int channels, const OutputFormat& format, double inputRate, juce::String& error)
    {
        for (auto* sink : std::initializer_list<AudioSink*>{ stored.get(), meter.get() })
            consumers.push_back (std::make_unique<SinkThread> (*sink, channels));
        for (auto& codec : codecs)
            consumers.push_back (std::make_unique<SinkThread> (*codec, channels));
        written = std::make_unique<SinkSet> (std::initializer_list<AudioSink*>{});
        for (auto& c : consumers)
            written->add (*c);
        quantised = std::make_unique<QuantisingSink> (*written, channels, format);
        AudioSink* first = quantised.get();
        if (const auto rate = outputRateOf (format, inputRate); rate != inputRate)
        {
            converter = std::make_unique<RateConverter> (*quantised, channels, inputRate, rate);
            if (! converter->prepare (error))
                return false;
            first = converter.get();
        }
        dithering = std::make_unique<SinkThread> (*first, channels);
        return true;
    }

    // Waits for every consumer, even after a failure (none outlives its
    // sink), completes the file and keeps the figures.
    bool finish (juce::String& error)
    {
        bool ok = dithering == nullptr || dithering->finish (error);
        // The converter's tail, while the consumers still take blocks.
        if (converter != nullptr)
            ok = ok && converter->finish (error);
        for (auto& c : consumers)
            ok = c->finish (error) && ok;
        for (auto& codec : codecs)
            ok = ok && codec->finish (error);
        ok = meter->finish (error) && ok;
        ok = ok && (file == nullptr || file->close (error));
        dithering.reset();
        quantised.reset();
        written.reset();
        consumers.clear();
        stored.reset();
        if (! ok)
            return false;

        result.measured = meter->measurement();
        result.ebur128TruePeakDb = highestOf (result.measured.ebur128TruePeakDb);
        result.ownTruePeakDb = highestOf (result.measured.truePeakDb);
        meter->shrink();
        result.meter = meter;
        result.readings = readings->trace();
        readings.reset();
        for (const auto& codec : codecs)
            result.codecs.push_back (codec->reading());
        // An encode waits for keep() only when it is to be written as a preview.
        if (! keepEncodes)
            codecs.clear();
        return true;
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
    pending.resize (tracks.size());
    std::vector<std::unique_ptr<PassTask>> tasks;
    std::vector<PassTask*> list;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto& track = tracks[i];
        auto task = std::make_unique<PassTask>();
        task->track = &track;
        task->length = track.length;
        task->state = state;
        task->inputGain = gain;
        task->blockSize = blockSize;
        task->measureLoudness = false;
        task->output = [this, i] (const juce::AudioBuffer<float>& block, juce::String& e)
        { return pending[i]->dithering->write (block, e); };
        task->starting = [this, i, &task = *task, state]
        {
            if (auto out = openOutput (i, task.error))
            {
                task.inputTap = out->readings.get();
                out->readings->start (state);
                pending[i] = std::move (out);
            }
        };
        task->ended = [this, i, &task = *task]
        {
            if (auto& out = pending[i])
            {
                out->readings->end();
                juce::String finishError;
                if (! out->finish (finishError) && task.error.isEmpty())
                    task.error = finishError;
            }
        };
        list.push_back (task.get());
        tasks.push_back (std::move (task));
    }

    if (! pool.run (
            list,
            [this] (juce::int64 frames) { delivery.reportFrames (frames); },
            error))
        return false;
    latency = pool.first().instance().getLatencySamples();
    trace = pending.front()->result.readings;

    delivered.clear();
    for (auto& out : pending)
        delivered.push_back (out->result);
    return true;
}

std::unique_ptr<PendingOutputs::Output> PendingOutputs::openOutput (size_t i, juce::String& error)
{
    const auto& track = tracks[i];
    auto out = std::make_unique<Output>();
    out->meter->countOvers (oversLevelDb);
    // Everything after the plug-in runs at the output's rate.
    const auto rate = outputRateOf (formats[i], track.sampleRate);
    const auto length = convertedLength (track.length, track.sampleRate, rate);
    // No file for a job that only measures (analyze).
    if (files[i] != juce::File())
    {
        out->file = AudioFileSink::create (files[i], formats[i], track.channels, rate, error, length);
        if (out->file == nullptr)
            return nullptr;
    }
    if (! out->meter->prepare (track.channels, rate, error, true))
        return nullptr;
    if (out->file != nullptr && i < tags.size() && ! out->file->setTags (tags[i], error))
        return nullptr;
    out->keepEncodes = previewFolder != juce::File();
    for (const auto codec : codecs)
    {
        out->codecs.push_back (std::make_unique<CodecPeakCheck>());
        const auto preview = previewFolder == juce::File()
                                 ? std::optional<juce::File>()
                                 : std::optional<juce::File> (previewFile (previewFolder, files[i], codec));
        if (! out->codecs.back()->prepare (codec, track.channels, rate, preview, error))
            return nullptr;
    }
    out->stored = std::make_unique<SinkSet> (std::initializer_list<AudioSink*>{});
    if (out->file != nullptr)
        out->stored->add (*out->file);
    if (i == 0)
    {
        levels = std::make_unique<LevelTrace> (rate);
        out->stored->add (*levels);
    }
    if (! out->start (track.channels, formats[i], track.sampleRate, error))
        return nullptr;
    // The plug-in's own readings of every track; the first track's instance
    // may be one the caller keeps.
    out->readings =
        std::make_unique<CompanionTap> (i == 0 ? companion : nullptr, track.channels, track.sampleRate, blockSize);
    return out;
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
