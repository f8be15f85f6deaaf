#include "tools/render/TargetSearch.h"

#include <cmath>
#include <limits>
#include <map>

namespace render
{
namespace
{
// The threshold moves in steps of 0.1 dB over 200 steps.
constexpr int stepCount = 200;
constexpr float stepDb = 0.1f;
// Stop early once this close; the final render is the same render.
constexpr double closeEnoughLu = 0.03;
// The scan for a louder threshold when -20 dB falls short: every 2 dB.
constexpr int coarseStep = 20;

float thresholdOf (int step)
{
    return -(float) step * stepDb;
}
} // namespace

TargetSearchResult searchThreshold (double targetLufs, const std::function<double (float)>& loudnessAt)
{
    TargetSearchResult result;
    std::map<int, double> seen;
    bool failed = false;

    const auto at = [&] (int step)
    {
        if (auto it = seen.find (step); it != seen.end())
            return it->second;
        const auto lufs = loudnessAt (thresholdOf (step));
        ++result.renders;
        failed = failed || std::isnan (lufs);
        seen[step] = lufs;
        return lufs;
    };

    const auto finish = [&] (int step)
    {
        result.thresholdDb = thresholdOf (step);
        result.lufs = at (step);
        result.reachable = ! failed && std::abs (result.lufs - targetLufs) <= targetToleranceLu;
        return result;
    };

    int low = 0, high = stepCount; // at (low) < target <= at (high)
    result.loudestLufs = -std::numeric_limits<double>::infinity();
    result.quietestLufs = at (low);
    if (failed || result.quietestLufs >= targetLufs)
        return finish (low);

    const auto noteLoudest = [&] (int step)
    {
        if (at (step) > result.loudestLufs)
        {
            result.loudestLufs = at (step);
            result.loudestThresholdDb = thresholdOf (step);
        }
    };
    noteLoudest (high);
    if (failed)
        return finish (high);

    if (at (high) < targetLufs)
    {
        auto loudest = high;
        bool bracketed = false;
        for (int step = coarseStep; step < stepCount && ! failed && ! bracketed; step += coarseStep)
        {
            noteLoudest (step);
            if (at (step) > at (loudest))
                loudest = step;
            if (at (step) >= targetLufs)
            {
                low = step - coarseStep; // every earlier step was below the target
                high = step;
                bracketed = true;
            }
        }
        if (! bracketed)
            return finish (loudest);
    }

    bool halveNext = false;
    while (high - low > 1 && ! failed)
    {
        const auto lowLufs = at (low), highLufs = at (high);
        int step = (low + high) / 2;
        if (! halveNext && highLufs > lowLufs)
            step = low + (int) std::lround ((targetLufs - lowLufs) / (highLufs - lowLufs) * (high - low));
        step = std::clamp (step, low + 1, high - 1);

        const auto lufs = at (step);
        if (std::abs (lufs - targetLufs) <= closeEnoughLu)
            return finish (step);

        const auto before = high - low;
        if (lufs < targetLufs)
            low = step;
        else
            high = step;
        // Interpolation that shrinks the bracket slowly gives way to halving.
        halveNext = ! halveNext && (high - low) * 2 > before;
    }

    const auto best = std::abs (at (low) - targetLufs) <= std::abs (at (high) - targetLufs) ? low : high;
    return finish (best);
}
} // namespace render
