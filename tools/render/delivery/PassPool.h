#pragma once

#include "tools/render/hosting/HostedPlugin.h"
#include "tools/render/io/AudioStream.h"
#include "tools/render/measure/LoudnessMeter.h"
#include "tools/render/measure/TruePeakChecker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace render
{
// One input of a job; every task opens its own reader, so tasks can run at once.
struct TrackInput
{
    juce::String name;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0;
    // A source of its own at the first frame.
    std::function<std::unique_ptr<AudioSource> (juce::String& error)> open;
};

TrackInput trackInMemory (const juce::String& name, const AudioData& audio);
class AudioFileSource;
// Opens the file afresh for every task, so that each reads it as it streams;
// every task must read the frames the first read found, or fails.
TrackInput trackFromFile (const juce::File& file, const AudioFileSource& opened, juce::int64 framesHeld);

// Renders [start, start + length) of a track through one instance with one
// setting, starting `preroll` frames earlier so that the plug-in has settled
// by `start`, and measures the output of that range.
struct PassTask
{
    const TrackInput* track = nullptr;
    juce::int64 start = 0, length = 0, preroll = 0;
    juce::MemoryBlock state; // the plug-in's own blob
    float inputGain = 1.0f;  // the trim, applied before the plug-in
    int blockSize = 512;
    bool measurePeaks = false;
    // An estimate's loudness; a render whose output is measured elsewhere skips it.
    bool measureLoudness = true;
    // The meters on threads of their own, for when the pool leaves cores idle.
    bool metersApart = false;
    // Receives the output of the range, block by block; may be empty.
    std::function<bool (const juce::AudioBuffer<float>&, juce::String& error)> output;
    // Called after every block the plug-in processed; may be empty.
    std::function<void()> afterBlock;
    // Sees every block the plug-in is given (the input, trimmed, then the
    // silence that flushes the latency) before it is processed; may be null.
    AudioSink* inputTap = nullptr;
    // Run on the thread that runs the pool as the task starts and after it
    // has ended; may be empty.
    std::function<void()> starting, ended;

    // Set by the pool once another task has failed: the pass stops early.
    const std::atomic<bool>* stop = nullptr;

    // Filled by the pass.
    LoudnessMeter loudness;  // integrated loudness
    TruePeakChecker ownPeak; // when peaks are measured
    juce::String error;
    bool done = false;
};

// Hosted instances of the plug-in, one per job. JUCE's VST3 host wants
// instances created and prepared on the message thread, so the thread that
// calls run() prepares each task and worker threads only process audio.
class PluginPool
{
public:
    static std::unique_ptr<PluginPool> load (const juce::File& bundle, int instances, juce::String& error);
    ~PluginPool();

    int size() const noexcept { return (int) hosted.size(); }
    HostedPlugin& first() noexcept { return *hosted.front(); }

    // Runs every task; progress gets the frames processed so far.
    // False with the first error when any task failed: no task starts after
    // it, and those running stop early.
    bool run (const std::vector<PassTask*>& tasks,
              const std::function<void (juce::int64 frames)>& progress,
              juce::String& error);

private:
    PluginPool() = default;
    std::vector<std::unique_ptr<HostedPlugin>> hosted;
};

// Runs one task through a prepared processor on the calling thread.
void renderPass (juce::AudioProcessor& processor, int latency, PassTask& task, std::atomic<juce::int64>& frames);

// Frames a task processes, pre-roll and latency flush included, for progress.
juce::int64 framesOf (const PassTask& task);

// Default number of jobs: the machine's cores.
int defaultJobs();
} // namespace render
