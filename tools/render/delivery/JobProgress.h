#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace render
{
// What a progress bar shows at one moment.
struct ProgressView
{
    double fraction = 0.0;     // 0 … 1, never falling; 1 only once the job has finished
    juce::String phase;        // "analysing", "estimate 3", "final render", "checks"
    double secondsLeft = -1.0; // negative until it can be told
    double seconds = 0.0;      // since the job began
    bool finished = false;
};

// How far a job has come. Work is counted in units that take about the same
// wall time each (a frame through one plug-in instance is 1; a frame decoded
// and metered costs less, a frame of a pass spread over several instances
// less again). The job's owner begins each phase with its size and the work
// still expected after it; passes then say how much of the phase is done,
// from any thread. The bar reaches 100 % only through finish(), so it always
// does at the end of a job, however far the expectations were off.
class JobProgress
{
public:
    using Listener = std::function<void (const ProgressView&)>;
    using Clock = std::function<double()>; // seconds, from any origin

    // An empty listener makes every call cheap and silent.
    explicit JobProgress (Listener listener, Clock clock = {});

    // Ends the current phase (its work counted as done) and starts another.
    void begin (const juce::String& phase, double units, double unitsAfter = 0.0);
    // Units of the current phase done so far.
    void update (double unitsDone);
    // Renames the current phase without ending it.
    void rename (const juce::String& phase);
    // What is still expected after the current phase, as the job learns it.
    void expectAfter (double units);
    // The job is over: 100 %.
    void finish();

    bool shown() const noexcept { return listener != nullptr; }

private:
    void publish(); // with the lock held

    Listener listener;
    Clock clock;
    std::mutex mutex;
    double started = 0.0;
    double doneBefore = 0.0, phaseUnits = 0.0, phaseDone = 0.0, after = 0.0;
    double fraction = 0.0;
    juce::String phase;
    bool finished = false;
};
} // namespace render
