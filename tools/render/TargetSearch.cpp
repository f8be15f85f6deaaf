/*
 * Searches integer steps for a drive whose render reaches a target loudness, through a caller's
 * function that renders a step and returns its loudness, or NaN on failure. Each step's loudness
 * is cached, so asking again costs no render; renders are counted, and any NaN makes the failure
 * sticky. Step 0 is tried first. If it is too loud, negative (trim) steps are predicted dB for dB.
 * Otherwise the deepest threshold step is checked, with a coarse scan when it falls short, and the
 * resulting bracket is narrowed by interpolation or halving. finish fills in the result and the
 * reason the target was missed.
 */
#include "tools/render/TargetSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace render
{
namespace
{
// Stop early once this close; the final render is the same render.
constexpr double closeEnoughLu = 0.03;
// The scan for a louder threshold when -20 dB falls short: every 2 dB.
constexpr int coarseStep = 20;
// Tries at moving the trim before giving up on a bracket.
constexpr int trimTries = 6;
} // namespace

// Negative steps set only the double member, to step times stepDb; other steps set only the float
// member, to minus step times stepDb. So no step moves both, and step 0 leaves both at zero.
Drive driveAt (int step)
{
    if (step < 0)
        return { step * (double) stepDb, 0.0f };
    return { 0.0, -(float) step * stepDb };
}

TargetSearchResult searchDrive (double targetLufs, bool allowTrim, const std::function<double (int)>& loudnessAt)
{
    TargetSearchResult result;
    std::map<int, double> seen;
    bool failed = false;

    const auto at = [&] (int step)
    {
        if (auto it = seen.find (step); it != seen.end())
            return it->second;
        const auto lufs = loudnessAt (step);
        ++result.renders;
        failed = failed || std::isnan (lufs);
        seen[step] = lufs;
        return lufs;
    };

    // Reachability uses targetToleranceLu, which is looser than closeEnoughLu. A failure overrides
    // any limit, and a reached target always reports none.
    const auto finish = [&] (int step, SearchLimit limit)
    {
        const auto drive = driveAt (step);
        result.step = step;
        result.thresholdDb = drive.thresholdDb;
        result.trimDb = drive.trimDb;
        result.lufs = at (step);
        result.reachable = ! failed && std::abs (result.lufs - targetLufs) <= targetToleranceLu;
        result.limit = failed ? SearchLimit::failed : result.reachable ? SearchLimit::none : limit;
        return result;
    };

    // The loop at the end relies on this bracket: at (low) stays below the target and at (high)
    // reaches it.
    int low = 0, high = thresholdSteps; // at (low) < target <= at (high)
    result.loudestLufs = -std::numeric_limits<double>::infinity();
    result.quietestLufs = at (0);
    if (failed || std::abs (result.quietestLufs - targetLufs) <= closeEnoughLu)
        return finish (0, SearchLimit::none);

    // Lowering the threshold only makes the render louder, so a render already too loud at step 0
    // can only be brought down by trimming.
    if (result.quietestLufs > targetLufs)
    {
        if (! allowTrim)
            return finish (0, SearchLimit::trimRange);
        // Below the limiter's reach the loudness follows the trim dB for dB.
        high = 0;
        auto step = 0;
        auto lufs = result.quietestLufs;
        for (int i = 0;; ++i)
        {
            // Each pass predicts a step from the remaining dB gap. For example, 2 LU too loud
            // moves 2 dB worth of steps down. The clamp keeps the step strictly below the last
            // step that was too loud and no lower than -trimSteps.
            step = std::clamp (step + (int) std::lround ((targetLufs - lufs) / stepDb), -trimSteps, high - 1);
            lufs = at (step);
            if (failed || std::abs (lufs - targetLufs) <= closeEnoughLu)
                return finish (step, SearchLimit::none);
            // Undershooting makes this step the low end, with high still the last step that was
            // too loud, and the bracket search takes over.
            if (lufs < targetLufs)
                break;
            high = step;
            // The loop runs at most trimTries + 1 renders (i from 0 to trimTries) before settling
            // for the nearest cut.
            if (step == -trimSteps || i == trimTries)
                return finish (step, SearchLimit::trimRange);
        }
        low = step;
    }
    else
    {
        const auto noteLoudest = [&] (int step)
        {
            if (at (step) > result.loudestLufs)
            {
                result.loudestLufs = at (step);
                result.loudestThresholdDb = driveAt (step).thresholdDb;
            }
        };
        noteLoudest (high);
        if (failed)
            return finish (high, SearchLimit::failed);

        // The deepest threshold falls short, but heavy limiting can make the curve fall back, so
        // shallower steps may be louder.
        if (at (high) < targetLufs)
        {
            auto loudest = high;
            bool bracketed = false;
            for (int step = coarseStep; step < thresholdSteps && ! failed && ! bracketed; step += coarseStep)
            {
                noteLoudest (step);
                if (at (step) > at (loudest))
                    loudest = step;
                if (at (step) >= targetLufs)
                {
                    // If the first scanned step already reaches the target, low becomes step 0,
                    // which was below the target when the search began.
                    low = step - coarseStep; // every earlier step was below the target
                    high = step;
                    bracketed = true;
                }
            }
            // Without a bracket, the loudest render seen is used. It is a range limit only when
            // that render came from the deepest step.
            if (! bracketed)
                return finish (loudest, loudest == thresholdSteps ? SearchLimit::thresholdRange : SearchLimit::release);
        }
    }

    bool halveNext = false;
    while (high - low > 1 && ! failed)
    {
        const auto lowLufs = at (low), highLufs = at (high);
        int step = low + (high - low) / 2;
        // Linear interpolation in steps: low 0 at -14 LUFS, high 200 at -6 LUFS and a target of
        // -10 give step 100. The clamp keeps every try strictly inside the bracket, so the bracket
        // always shrinks.
        if (! halveNext && highLufs > lowLufs)
            step = low + (int) std::lround ((targetLufs - lowLufs) / (highLufs - lowLufs) * (high - low));
        step = std::clamp (step, low + 1, high - 1);

        const auto lufs = at (step);
        if (std::abs (lufs - targetLufs) <= closeEnoughLu)
            return finish (step, SearchLimit::none);

        // If an interpolated try cuts the bracket by less than half (from 100 to 70, say), the
        // next try is a midpoint. After a midpoint, interpolation resumes.
        const auto before = high - low;
        if (lufs < targetLufs)
            low = step;
        else
            high = step;
        // Interpolation that shrinks the bracket slowly gives way to halving.
        halveNext = ! halveNext && (high - low) * 2 > before;
    }

    // Once the bracket is one step wide, the nearer end wins, with ties going to low. finish still
    // reports none if that end is within tolerance.
    const auto best = std::abs (at (low) - targetLufs) <= std::abs (at (high) - targetLufs) ? low : high;
    return finish (best, SearchLimit::thresholdRange);
}

// The same search without trim, with each step turned into the threshold dB that the caller
// renders with.
TargetSearchResult searchThreshold (double targetLufs, const std::function<double (float)>& loudnessAt)
{
    return searchDrive (targetLufs, false, [&] (int step) { return loudnessAt (driveAt (step).thresholdDb); });
}
} // namespace render
