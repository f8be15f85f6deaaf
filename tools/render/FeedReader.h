#pragma once

#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace render
{
// What the in-process instance published while it rendered: one point per
// history tick of its display feed.
struct FeedTrace
{
    bool hasHistory = false;
    std::vector<float> limiterDb, clipperDb; // reductions, dB <= 0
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
                trace.limiterDb.push_back (processor.limitGrHistory[(size_t) next].load());
                trace.clipperDb.push_back (processor.clipOutHistory[(size_t) next].load()
                                           - processor.clipInHistory[(size_t) next].load());
            }
        }

        if constexpr (HasLoudnessFeed<Processor>::value)
        {
            trace.hasLoudness = true;
            trace.integratedLufs = processor.loudness.integratedLufs.load();
        }
    }

private:
    Processor& processor;
    int next = 0;
};
} // namespace render
