/*
 * Turns the unit counts that phases report into a progress view for one listener. begin() folds
 * the previous phase's full size into the done total. update() sets how much of the current phase
 * is done. Every call takes the mutex and goes through publish(), which recomputes the fraction
 * and elapsed time and is the only caller of the listener. The fraction reaches 1 only through
 * finish().
 */
#include "tools/render/delivery/JobProgress.h"

#include <chrono>

namespace render
{
namespace
{
// Below these the time left is a guess from too little.
constexpr double leastSecondsForEstimate = 1.0;
constexpr double leastFractionForEstimate = 0.02;
// Short of finish(), the bar stops here even when the work ran over.
constexpr double mostBeforeFinish = 0.99;

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

JobProgress::JobProgress (Listener l, Clock c)
    : listener (std::move (l))
    , clock (c ? std::move (c) : Clock (steadySeconds))
{
    // Elapsed time counts from construction, not from the first begin().
    started = clock();
}

void JobProgress::begin (const juce::String& name, double units, double unitsAfter)
{
    if (! listener)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    // The ending phase counts in full, even if update() never reached its size.
    doneBefore += phaseUnits;
    phaseUnits = juce::jmax (0.0, units);
    phaseDone = 0.0;
    after = juce::jmax (0.0, unitsAfter);
    phase = name;
    publish();
}

void JobProgress::update (double unitsDone)
{
    if (! listener)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    // Updates beyond the phase's size are clamped to it, so one phase cannot run into the next.
    phaseDone = juce::jlimit (0.0, phaseUnits, unitsDone);
    publish();
}

void JobProgress::rename (const juce::String& name)
{
    if (! listener)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    phase = name;
    publish();
}

void JobProgress::expectAfter (double units)
{
    if (! listener)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    after = juce::jmax (0.0, units);
    publish();
}

void JobProgress::finish()
{
    if (! listener)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    finished = true;
    fraction = 1.0;
    publish();
}

void JobProgress::publish()
{
    const auto total = doneBefore + phaseUnits + after;
    // The fraction never falls and stays at or below 0.99 until finish(). With a total of zero it
    // keeps its last value.
    if (! finished && total > 0.0)
        fraction = juce::jmax (fraction, juce::jmin (mostBeforeFinish, (doneBefore + phaseDone) / total));

    ProgressView view;
    view.fraction = fraction;
    view.phase = phase;
    view.finished = finished;
    view.seconds = clock() - started;
    // The time left extrapolates the pace so far: 10 s elapsed at 0.25 gives 10 × 0.75 / 0.25 = 30
    // s.
    if (! finished && view.seconds >= leastSecondsForEstimate && fraction >= leastFractionForEstimate)
        view.secondsLeft = view.seconds * (1.0 - fraction) / fraction;
    listener (view);
}
} // namespace render
