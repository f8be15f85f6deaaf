/*
 * Runs render tasks through a pool of hosted plug-in instances, with one worker thread per busy
 * instance. run() works on the calling thread: it sets up an idle instance for the next task and
 * starts a thread that calls renderPass(). It then waits on a condition variable, waking at least
 * every 50 ms to report frames, and joins finished threads, calling each task's ended hook and
 * releasing its instance. renderPass() starts reading the pre-roll before the range and feeds
 * blocks through the plug-in until its latency is flushed. It writes to the meters and the task's
 * output only the output frames that fall inside the range. The first failure stops new starts and
 * makes running passes stop through a shared flag.
 */
#include "tools/render/delivery/PassPool.h"

#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/SinkThread.h"

#include <ebur128.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace render
{
namespace
{
// Longest wait between progress reports while tasks run.
constexpr int progressIntervalMs = 50;

// Reads the task's track block by block from where it was sought, silence past its end.
class TaskInput
{
public:
    explicit TaskInput (AudioSource& r)
        : reader (r)
    {
    }

    // Returns the frames the source still had; silence fills the rest.
    int fill (juce::AudioBuffer<float>& block, int channels, int numSamples, float gain)
    {
        // Every channel of the host block is cleared, the plug-in's extra ones too, so whatever
        // the source does not fill is silence.
        block.clear();
        if (ended)
            return 0;
        // A view over the track's channels and this block's length only, writing into the host
        // block's memory.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, numSamples);
        const auto got = juce::jmax (0, reader.read (view, numSamples));
        // A short read marks the source ended; every later call returns 0 and leaves the block
        // silent.
        ended = got < numSamples;
        if (gain != 1.0f)
            view.applyGain (gain);
        return got;
    }

    bool hasEnded() const noexcept { return ended; }

private:
    AudioSource& reader;
    bool ended = false;
};

// Where a pass's output goes: its meters, directly or each through a thread
// of its own, then the task's own output.
class PassOutput
{
public:
    explicit PassOutput (PassTask& t)
        : task (t)
    {
        // The loudness meter joins only once prepareFor() has given it a state.
        if (task.loudness.state() != nullptr)
            add (task.loudness);
        if (task.measurePeaks)
            add (task.ownPeak);
    }

    void write (const juce::AudioBuffer<float>& out, int offset, int numSamples)
    {
        // Once the task has an error, nothing more is written.
        if (task.error.isNotEmpty())
            return;
        // The view covers the track's channels and only the in-range frames, starting at offset
        // within the processed block.
        juce::AudioBuffer<float> view (const_cast<float* const*> (out.getArrayOfReadPointers()),
                                       task.track->channels,
                                       offset,
                                       numSamples);
        // The task's output gets the block only when the meters took it without error.
        if (meters.write (view, task.error) && task.output)
            task.output (view, task.error);
    }

    void finish()
    {
        // Each meter thread is finished first; the first failure skips the rest and the loudness
        // finish.
        for (auto& a : apart)
            if (! a->finish (task.error))
                return;
        task.loudness.finish (task.error);
    }

private:
    void add (AudioSink& meter)
    {
        // Without metersApart the meter runs on the render thread; otherwise a SinkThread wraps it
        // and is added in its place.
        if (! task.metersApart)
            return meters.add (meter);
        apart.push_back (std::make_unique<SinkThread> (meter, task.track->channels));
        meters.add (*apart.back());
    }

    PassTask& task;
    SinkSet meters{};
    std::vector<std::unique_ptr<SinkThread>> apart;
};
} // namespace

void renderPass (juce::AudioProcessor& plugin, int latency, PassTask& task, std::atomic<juce::int64>& frames)
{
    const auto& track = *task.track;
    const auto channels = track.channels;
    // An estimate's peaks are the tool's own check alone: it reads at least
    // what libebur128 does, at a fraction of the cost. The final render
    // measures both.
    if ((task.measureLoudness || task.measurePeaks)
        && ! task.loudness.prepareFor (channels, track.sampleRate, EBUR128_MODE_I, task.error, task.metersApart))
        return;
    task.ownPeak.reset (channels);
    auto reader = track.open (task.error);
    if (reader == nullptr)
        return;

    // The pre-roll is cut short at the track's start: start 100 with preroll 300 begins at frame
    // 0.
    const auto first = juce::jmax<juce::int64> (0, task.start - task.preroll);
    if (! reader->seek (first, task.error))
        return;
    TaskInput input (*reader);

    // The block is as wide as the track or the plug-in's inputs and outputs, whichever is most;
    // channels past the track's are fed silence.
    const auto blockChannels =
        juce::jmax (channels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> hostBlock (blockChannels, task.blockSize);
    juce::MidiBuffer midi;
    PassOutput output (task);

    // Output frame k belongs to input frame k - latency.
    auto end = task.start + task.length;
    const auto stopped = [&task] { return task.stop != nullptr && task.stop->load (std::memory_order_relaxed); };
    // Position counts input frames and runs latency frames past the range, so the delayed output
    // of its last frames comes out.
    for (auto position = first; position < end + latency && task.error.isEmpty(); position += task.blockSize)
    {
        if (stopped())
        {
            task.error = "stopped, as another pass failed";
            break;
        }
        // The last block is shortened to end exactly at end + latency: with 100 frames left and
        // blockSize 512, size is 100.
        const auto size = (int) juce::jmin<juce::int64> (task.blockSize, end + latency - position);
        juce::AudioBuffer<float> block (hostBlock.getArrayOfWritePointers(), blockChannels, size);
        const auto wasEnded = input.hasEnded();
        const auto got = input.fill (block, channels, size, task.inputGain);
        // A source that holds less than it said ends the range where it ends.
        if (input.hasEnded() && ! wasEnded)
            end = juce::jmin (end, juce::jmax (task.start, position + got));
        // No MIDI is sent; clearing drops whatever the plug-in left in the buffer last block.
        midi.clear();
        // The tap sees the trimmed input of the track's channels before processing; its failure
        // ends the pass with its error.
        if (task.inputTap != nullptr && ! task.inputTap->write (firstSamples (block, channels, size), task.error))
            break;
        plugin.processBlock (block, midi);

        // With latency 64 and position 1000 this block's output is input frame 936 onward. from
        // and to clip that to [start, end), so pre-roll output and frames past a shortened end are
        // dropped.
        const auto outFirst = position - latency;
        const auto from = juce::jmax (outFirst, task.start), to = juce::jmin (outFirst + size, end);
        if (from < to)
            output.write (block, (int) (from - outFirst), (int) (to - from));
        // Every frame handed to the plug-in counts, pre-roll and latency flush included.
        frames += size;
        if (task.afterBlock)
            task.afterBlock();
    }

    // A reader failure is reported only when the pass had no error of its own.
    if (task.error.isEmpty())
        task.error = reader->failure();
    // Runs even after an error; the own peak is finished only without one.
    output.finish();
    if (task.measurePeaks && task.error.isEmpty())
        task.ownPeak.finish();
    // Only the gating is read from here on, with every other task's.
    task.loudness.shrink();
}

TrackInput trackInMemory (const juce::String& name, const AudioData& audio)
{
    TrackInput track;
    track.name = name;
    track.sampleRate = audio.sampleRate;
    track.channels = audio.samples.getNumChannels();
    track.length = audio.samples.getNumSamples();
    // The lambda keeps a reference to audio, which must outlive the track and every task that
    // opens it.
    track.open = [&audio] (juce::String&) -> std::unique_ptr<AudioSource>
    { return std::make_unique<MemorySource> (audio); };
    return track;
}

TrackInput trackFromFile (const juce::File& file, const AudioFileSource& opened, juce::int64 framesHeld)
{
    TrackInput track;
    track.name = file.getFullPathName();
    track.sampleRate = opened.getSampleRate();
    track.channels = opened.getNumChannels();
    track.length = framesHeld;
    // The lambda copies the file, frame count and damaged flag, and tells each fresh source what
    // the first read found.
    track.open = [file, framesHeld, damaged = opened.isDamaged()] (juce::String& error) -> std::unique_ptr<AudioSource>
    {
        auto source = AudioFileSource::open (file, error);
        if (source != nullptr)
            source->expect (framesHeld, damaged);
        return source;
    };
    return track;
}

juce::int64 framesOf (const PassTask& task)
{
    // The pre-roll is capped by start as in renderPass: start 100, preroll 300 and length 1000
    // give 1100.
    return task.length + juce::jmin (task.start, task.preroll);
}

int defaultJobs()
{
    // hardware_concurrency() may return 0, so at least one job.
    return juce::jmax (1, (int) std::thread::hardware_concurrency());
}

std::unique_ptr<PluginPool> PluginPool::load (const juce::File& bundle, int instances, juce::String& error)
{
    std::unique_ptr<PluginPool> pool (new PluginPool());
    // At least one instance; any failed load drops those already loaded and returns null with
    // load's error.
    for (int i = 0; i < juce::jmax (1, instances); ++i)
    {
        auto one = HostedPlugin::load (bundle, error);
        if (one == nullptr)
            return nullptr;
        pool->hosted.push_back (std::move (one));
    }
    return pool;
}

PluginPool::~PluginPool() = default;

bool PluginPool::run (const std::vector<PassTask*>& tasks,
                      const std::function<void (juce::int64)>& progress,
                      juce::String& error)
{
    struct Slot
    {
        std::thread thread;
        PassTask* task = nullptr;
        bool finished = false;
    };
    // One slot per instance; a slot holds its task and thread while busy.
    std::vector<Slot> slots (hosted.size());
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<juce::int64> frames{ 0 };
    size_t next = 0;
    // The first failure, in the order the tasks ended; the rest are stopped.
    std::atomic<bool> failed{ false };
    juce::String firstError;
    // Only the first nonempty error is kept, and failed doubles as every task's stop flag.
    const auto noteFailure = [&] (const PassTask& task)
    {
        if (task.error.isEmpty() || failed.load())
            return;
        firstError = task.error;
        failed.store (true);
    };

    const auto start = [&] (size_t index, PassTask& task)
    {
        auto& plugin = hosted[index]->instance();
        // Released before the channels change, as the instance may still be prepared from its last
        // task.
        plugin.releaseResources();
        // A refused channel count fails the task without a thread, so done is set here; no slot
        // takes it.
        if (! hosted[index]->setChannels (task.track->channels))
        {
            task.error = "the plug-in refuses " + juce::String (task.track->channels) + " channel(s)";
            task.done = true;
            noteFailure (task);
            return;
        }
        task.stop = &failed;
        plugin.setNonRealtime (true);
        hosted[index]->setPluginState (task.state);
        // prepare() returns the latency that renderPass uses to line output up with input.
        const auto latency = hosted[index]->prepare (task.track->sampleRate, task.blockSize);
        if (task.starting)
            task.starting();
        slots[index].task = &task;
        slots[index].finished = false;
        slots[index].thread = std::thread (
            [&, index, latency]
            {
                renderPass (plugin, latency, *slots[index].task, frames);
                // finished is set under the mutex, so the waiting predicate sees it together with
                // the notify.
                const std::lock_guard<std::mutex> lock (mutex);
                slots[index].finished = true;
                wake.notify_one();
            });
    };

    for (;;)
    {
        // Fills idle slots in task order; nothing starts once failed is set.
        for (size_t i = 0; i < slots.size() && next < tasks.size() && ! failed.load(); ++i)
            if (slots[i].task == nullptr)
                start (i, *tasks[next++]);

        // With no slot busy, every task has run or a failure stopped new starts, so the loop ends.
        if (std::none_of (slots.begin(), slots.end(), [] (const Slot& s) { return s.task != nullptr; }))
            break;

        {
            std::unique_lock<std::mutex> lock (mutex);
            // Wakes when a thread finishes or after 50 ms, whichever comes first.
            wake.wait_for (
                lock,
                std::chrono::milliseconds (progressIntervalMs),
                [&] { return std::any_of (slots.begin(), slots.end(), [] (const Slot& s) { return s.finished; }); });
        }
        if (progress)
            progress (frames.load());

        for (size_t i = 0; i < slots.size(); ++i)
        {
            bool finished = false;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                finished = slots[i].finished;
            }
            if (finished)
            {
                // Joined here, so ended() runs on the thread that ran starting(); then the
                // instance is released and the slot freed for the next task.
                slots[i].thread.join();
                if (slots[i].task->ended)
                    slots[i].task->ended();
                slots[i].task->done = true;
                noteFailure (*slots[i].task);
                hosted[i]->instance().releaseResources();
                slots[i].task = nullptr;
                slots[i].finished = false;
            }
        }
    }

    if (failed.load())
    {
        error = firstError;
        return false;
    }
    return true;
}
} // namespace render
