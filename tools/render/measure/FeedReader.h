#pragma once

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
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

// The display feed joins the processor with the engine; until a build has it,
// the renderer reports what it measures itself and says what is missing.
template <typename Processor, typename = void>
struct HasHistoryFeed : std::false_type
{
};

template <typename Processor>
struct HasHistoryFeed<Processor,
                      std::void_t<decltype (std::declval<Processor&>().historyIndex.load()),
                                  decltype (std::declval<Processor&>().limitGrHistory[0].load()),
                                  decltype (std::declval<Processor&>().clipInHistory[0].load()),
                                  decltype (std::declval<Processor&>().clipOutHistory[0].load()),
                                  decltype (std::size (std::declval<Processor&>().limitGrHistory))>> : std::true_type
{
};

template <typename Processor, typename = void>
struct HasLoudnessFeed : std::false_type
{
};

template <typename Processor>
struct HasLoudnessFeed<Processor, std::void_t<decltype (std::declval<Processor&>().loudness.integratedLufs.load())>> :
    std::true_type
{
};

// Reads the history rings without taking anything from them, so an editor
// opened on the same instance still finds its peaks and holds.
template <typename Processor>
class FeedReader
{
public:
    explicit FeedReader (Processor& p)
        : processor (p)
    {
        if constexpr (HasHistoryFeed<Processor>::value)
            next = processor.historyIndex.load();
    }

    // After every block; blocks must be shorter than the rings (500 ticks).
    void poll (FeedTrace& trace)
    {
        if constexpr (HasHistoryFeed<Processor>::value)
        {
            trace.hasHistory = true;
            const auto size = (int) std::size (processor.limitGrHistory);
            const auto now = processor.historyIndex.load();
            for (; next != now; next = (next + 1) % size)
            {
                const auto limited = processor.limitGrHistory[(size_t) next].load();
                const auto clipped =
                    processor.clipOutHistory[(size_t) next].load() - processor.clipInHistory[(size_t) next].load();
                limiter.add (trace.limiterDb, limited);
                clipper.add (trace.clipperDb, clipped);
                trace.limiterSumDb += limited;
                trace.clipperSumDb += clipped;
                ++trace.ticks;
            }
            trace.ticksPerPoint = limiter.getTicksPerPoint();
        }

        if constexpr (HasLoudnessFeed<Processor>::value)
        {
            trace.hasLoudness = true;
            trace.integratedLufs = processor.loudness.integratedLufs.load();
        }
    }

    // After the last block.
    void finish (FeedTrace& trace)
    {
        limiter.finish (trace.limiterDb);
        clipper.finish (trace.clipperDb);
    }

private:
    Processor& processor;
    int next = 0;
    BoundedTrace limiter{ false }, clipper{ false };
};
} // namespace render
