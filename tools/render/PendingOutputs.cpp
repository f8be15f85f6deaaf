/*
 * Renders every track with one delivery setting into memory through the plug-in pool, while an
 * optional in-process companion plays the first track on its own thread so that its display feed
 * is sampled into trace. deliver then writes each track to a temporary file beside its output,
 * reads it back and measures what was actually written, each on a thread of its own. The targets
 * stay unchanged until keep renames the pending temporary files over them, so keep must follow a
 * successful deliver.
 */
#include "tools/render/PendingOutputs.h"

#include "processor/PluginProcessor.h"

#include <thread>

namespace render
{
namespace
{
// Collects a track's output in memory.
bool collect (AudioData& into, juce::int64& used, const juce::AudioBuffer<float>& block)
{
    // Each block is copied in at the offset used so far, which relies on into being sized to the
    // whole track beforehand; this always returns true.
    const auto n = block.getNumSamples();
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        into.samples.copyFrom (ch, (int) used, block, ch, 0, n);
    used += n;
    return true;
}

void prepareCompanion (OrvoAudioProcessor& companion,
                       const TrackInput& track,
                       const juce::MemoryBlock& state,
                       int blockSize)
{
    // One channel gives mono buses; any other count gives stereo.
    const auto set = track.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    companion.setBusesLayout (layout);
    // The layout is set before the state and the state before prepareToPlay, so the companion is
    // prepared with the same buses and settings as the hosted instance.
    companion.setStateInformation (state.getData(), (int) state.getSize());
    companion.setNonRealtime (true);
    companion.setRateAndBufferSizeDetails (track.sampleRate, blockSize);
    companion.prepareToPlay (track.sampleRate, blockSize);
}
} // namespace

PendingOutputs::PendingOutputs (PluginPool& p,
                                Delivery& d,
                                const std::vector<TrackInput>& t,
                                const std::vector<juce::File>& o,
                                SampleFormat f,
                                int b)
    : pool (p)
    , delivery (d)
    , tracks (t)
    , outputs (o)
    , format (f)
    , blockSize (b)
{
}

PendingOutputs::~PendingOutputs() = default;

bool PendingOutputs::deliver (const DeliverySetting& setting,
                              std::vector<DeliveredTrack>& delivered,
                              juce::String& error)
{
    const auto state = delivery.stateFor (setting);
    // Every track and the companion share the same state and the same input gain; the -1000 dB
    // floor is the level below which the gain counts as silence.
    const auto gain = juce::Decibels::decibelsToGain ((float) setting.trimDb, -1000.0f);

    // The buffers are rebuilt on every call, sized to each track's length, for collect to fill.
    rendered.assign (tracks.size(), {});
    std::vector<juce::int64> used (tracks.size(), 0);
    std::vector<std::unique_ptr<PassTask>> tasks;
    std::vector<PassTask*> list;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        rendered[i].sampleRate = tracks[i].sampleRate;
        rendered[i].samples.setSize (tracks[i].channels, (int) tracks[i].length);
        auto task = std::make_unique<PassTask>();
        task->track = &tracks[i];
        task->length = tracks[i].length;
        task->state = state;
        task->inputGain = gain;
        task->blockSize = blockSize;
        // used is captured by reference; that is valid because pool.run has returned before used
        // goes out of scope.
        task->output = [this, i, &used] (const juce::AudioBuffer<float>& block, juce::String&)
        { return collect (rendered[i], used[i], block); };
        list.push_back (task.get());
        tasks.push_back (std::move (task));
    }

    // The in-process instance hears what the hosted one hears, on its own thread.
    std::thread companionThread;
    PassTask companionTask;
    std::atomic<juce::int64> companionFrames{ 0 };
    std::unique_ptr<FeedReader<OrvoAudioProcessor>> feed;
    if (companion != nullptr)
    {
        prepareCompanion (*companion, tracks.front(), state, blockSize);
        feed = std::make_unique<FeedReader<OrvoAudioProcessor>> (*companion);
        trace = {};
        companionTask.track = &tracks.front();
        companionTask.length = tracks.front().length;
        companionTask.inputGain = gain;
        companionTask.blockSize = blockSize;
        // The feed is polled after each companion block, as FeedReader needs, so no ring wraps
        // between two reads.
        companionTask.afterBlock = [this, &feed] { feed->poll (trace); };
        companionThread = std::thread (
            [&] { renderPass (*companion, companion->getLatencySamples(), companionTask, companionFrames); });
    }

    // The companion is joined after the pool whether or not the pool succeeded, so the thread
    // never outlives the objects it references.
    const auto ok = pool.run (list, {}, error);
    if (companionThread.joinable())
        companionThread.join();
    if (companion != nullptr)
        companion->releaseResources();
    if (! ok)
        return false;
    // The reported latency is taken from the pool's first hosted instance.
    latency = pool.first().instance().getLatencySamples();

    // Clearing drops any temporary files left by an earlier call; pending is indexed like tracks,
    // one output per track.
    pending.clear();
    delivered.clear();
    delivered.resize (tracks.size());
    for (const auto& file : outputs)
        pending.push_back (std::make_unique<juce::TemporaryFile> (file));

    // Each track written, read back and measured on a thread of its own.
    std::vector<juce::String> errors (tracks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tracks.size(); ++i)
        threads.emplace_back (
            [&, i]
            {
                AudioData written;
                if (writeWav (pending[i]->getFile(), rendered[i], format, errors[i])
                    && readAudioFile (pending[i]->getFile(), written, errors[i]))
                    measureDelivered (written, delivered[i], errors[i]);
            });
    for (auto& t : threads)
        t.join();
    // Errors are checked in track order and the first is reported; in that case measured keeps its
    // earlier contents.
    for (const auto& e : errors)
        if (e.isNotEmpty())
        {
            error = e;
            return false;
        }
    measured.clear();
    for (const auto& d : delivered)
        measured.push_back (d.measured);
    return true;
}

bool PendingOutputs::keep (juce::String& error)
{
    // This stops at the first file that cannot be moved; files already moved stay in place.
    for (size_t i = 0; i < pending.size(); ++i)
        if (! pending[i]->overwriteTargetFileWithTemporary())
        {
            error =
                "cannot write " + outputs[i].getFullPathName() + ": the finished file could not be moved into place";
            return false;
        }
    return true;
}
} // namespace render
