/*
 * Tracks the output's peak magnitude over all channels for each 10 ms tick as blocks stream
 * through write(). Each finished tick becomes one decibel point in completeDb through the
 * BoundedTrace. levelsDb() reads the trace from copies, so later writes still extend it.
 */
#include "tools/render/measure/LevelTrace.h"

#include <cmath>

namespace render
{
namespace
{
constexpr double tickSeconds = 0.01; // the engine's meter feed ticks as often
} // namespace

LevelTrace::LevelTrace (double sampleRate)
    : rate (sampleRate)
    , tick (juce::jmax (1, (int) std::lround (sampleRate * tickSeconds)))
{
}

bool LevelTrace::write (const juce::AudioBuffer<float>& block, juce::String&)
{
    for (int start = 0; start < block.getNumSamples();)
    {
        const auto inTick = (int) (frames % tick);
        // Pieces stop at tick boundaries: at 48 kHz (a tick of 480 frames) with 100 frames already
        // in the tick, the first piece is 380 frames.
        const auto n = juce::jmin (tick - inTick, block.getNumSamples() - start);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            tickPeak = juce::jmax (tickPeak, block.getMagnitude (ch, start, n));
        frames += n;
        start += n;
        if (frames % tick == 0)
        {
            bounded.add (completeDb, juce::Decibels::gainToDecibels (tickPeak, -120.0f));
            tickPeak = 0.0f;
        }
    }
    return true;
}

std::vector<float> LevelTrace::levelsDb() const
{
    auto levels = completeDb;
    auto last = bounded;
    if (frames % tick != 0)
        last.add (levels, juce::Decibels::gainToDecibels (tickPeak, -120.0f));
    last.finish (levels);
    return levels;
}
} // namespace render
