#pragma once

#include "engine/MeterFeed.h"

#include <algorithm>
#include <vector>

namespace render
{
// A trace of one value per tick that never holds more than maxPoints: when
// full, neighbours merge pairwise and each point then covers twice as many
// ticks. Merging keeps the extreme (the highest level, the deepest reduction),
// so that the peaks a plot or a report shows survive any length.
class BoundedTrace
{
public:
    static constexpr size_t maxPoints = 1 << 15;

    explicit BoundedTrace (bool keepHighest)
        : highest (keepHighest)
    {
    }

    void add (std::vector<float>& trace, float value)
    {
        pending = pendingTicks == 0 ? value : extreme (pending, value);
        if (++pendingTicks < ticksPerPoint)
            return;
        trace.push_back (pending);
        pendingTicks = 0;
        if (trace.size() < maxPoints)
            return;
        for (size_t i = 0; i < trace.size() / 2; ++i)
            trace[i] = extreme (trace[2 * i], trace[2 * i + 1]);
        trace.resize (trace.size() / 2);
        ticksPerPoint *= 2;
    }

    // The last, partial point.
    void finish (std::vector<float>& trace)
    {
        if (pendingTicks > 0)
            trace.push_back (pending);
        pendingTicks = 0;
    }

    int getTicksPerPoint() const noexcept { return ticksPerPoint; }

private:
    float extreme (float a, float b) const { return highest ? std::max (a, b) : std::min (a, b); }

    bool highest;
    int ticksPerPoint = 1, pendingTicks = 0;
    float pending = 0.0f;
};

// What the in-process instance published while it rendered: one point per
// ticksPerPoint history ticks of its display feed.
struct FeedTrace
{
    bool hasHistory = false;
    std::vector<float> limiterDb, clipperDb; // reductions, dB <= 0
    int ticksPerPoint = 1;
    // Every tick's reduction summed, for the averages over the whole render.
    double limiterSumDb = 0.0, clipperSumDb = 0.0;
    long long ticks = 0;
    bool hasLoudness = false;
    float integratedLufs = -100.0f;
};

// Reads the engine's display history without taking anything from it, so an
// editor opened on the same instance still finds its peaks and holds.
class FeedReader
{
public:
    explicit FeedReader (const orvo::MeterFeed& meters)
        : feed (meters)
        , next (meters.snapshot().historyIndex)
    {
    }

    // After every block; blocks must be shorter than the history (500 ticks).
    void poll (FeedTrace& trace)
    {
        const auto meters = feed.snapshot();
        trace.hasHistory = true;
        for (; next != meters.historyIndex; next = (next + 1) % orvo::MeterFeed::historySize)
        {
            const auto point = feed.historyPoint (next);
            const auto limited = point.limitGrDb;
            const auto clipped = point.clipOutDb - point.clipInDb;
            limiter.add (trace.limiterDb, limited);
            clipper.add (trace.clipperDb, clipped);
            trace.limiterSumDb += limited;
            trace.clipperSumDb += clipped;
            ++trace.ticks;
        }
        trace.ticksPerPoint = limiter.getTicksPerPoint();
        trace.hasLoudness = true;
        trace.integratedLufs = meters.integratedLufs;
    }

    // After the last block.
    void finish (FeedTrace& trace)
    {
        limiter.finish (trace.limiterDb);
        clipper.finish (trace.clipperDb);
    }

private:
    const orvo::MeterFeed& feed;
    int next = 0;
    BoundedTrace limiter{ false }, clipper{ false };
};
} // namespace render
