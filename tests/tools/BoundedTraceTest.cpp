#include "tools/render/measure/FeedReader.h"

#include <gtest/gtest.h>

// Any length fits in a bounded number of points, and the one loud tick and
// the one deep reduction stay where they were, at their full value.
TEST (BoundedTrace, KeepsExtremesInPlaceWithinItsBound)
{
    constexpr int ticks = 1000003;
    constexpr int spikeAt = 777777;
    render::BoundedTrace levels (true), reductions (false);
    std::vector<float> levelTrace, reductionTrace;
    for (int i = 0; i < ticks; ++i)
    {
        levels.add (levelTrace, i == spikeAt ? 0.0f : -30.0f);
        reductions.add (reductionTrace, i == spikeAt ? -9.0f : -1.0f);
    }
    levels.finish (levelTrace);
    reductions.finish (reductionTrace);

    for (const auto* trace : { &levelTrace, &reductionTrace })
    {
        EXPECT_LE (trace->size(), render::BoundedTrace::maxPoints);
        const auto per = levels.getTicksPerPoint();
        EXPECT_EQ ((int) trace->size(), (ticks + per - 1) / per) << "every tick counted once";
    }
    const auto loudest = std::max_element (levelTrace.begin(), levelTrace.end());
    EXPECT_EQ (*loudest, 0.0f);
    EXPECT_EQ (loudest - levelTrace.begin(), spikeAt / levels.getTicksPerPoint());
    const auto deepest = std::min_element (reductionTrace.begin(), reductionTrace.end());
    EXPECT_EQ (*deepest, -9.0f);
    EXPECT_EQ (deepest - reductionTrace.begin(), spikeAt / reductions.getTicksPerPoint());
    EXPECT_EQ (std::count (levelTrace.begin(), levelTrace.end(), 0.0f), 1);
}
