#include "tools/render/delivery/TargetSearch.h"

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
// Walking the threshold side: a first guess of 0.8 LU per dB of threshold,
// aiming 20 % past the target, at most this many steps.
constexpr double firstSlopeLuPerStep = 0.08;
constexpr double overshoot = 1.2;
constexpr int walkTries = 3;
// Near an earlier answer the curve is known to be gentle.
constexpr double hintSlopeLuPerStep = 0.06;
// A curve that rose by this much of the threshold's 20 dB limited little on
// the way, so it cannot turn back down: the scan for a louder threshold is
// skipped.
constexpr double unlimitedRise = 0.9;
} // namespace

Drive driveAt (int step)
{
    if (step < 0)
        return { step * (double) stepDb, 0.0f };
    if (step > thresholdSteps)
        return { (step - thresholdSteps) * (double) stepDb, -(float) thresholdSteps * stepDb };
    return { 0.0, -(float) step * stepDb };
}

TargetSearchResult searchDrive (double targetLufs,
                                bool allowTrim,
                                const std::function<double (int)>& loudnessAt,
                                std::optional<int> hint,
                                int trimUpRoom)
{
    const auto loudestStep = thresholdSteps + (allowTrim ? std::clamp (trimUpRoom, 0, trimUpSteps) : 0);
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

    int low = 0, high = thresholdSteps; // at (low) < target <= at (high)
    int newest = 0, previous = 0;       // the last two steps tried

    // Narrows a bracket: a secant through the last two points tried while
    // it lands inside, else interpolation across the bracket, else halving.
    const auto narrow = [&] (int lo, int hi)
    {
        bool halveNext = false;
        int slow = 0;
        while (hi - lo > 1 && ! failed)
        {
            const auto loLufs = at (lo), hiLufs = at (hi);
            int step = lo + (hi - lo) / 2;
            const auto newestLufs = at (newest), previousLufs = at (previous);
            if (newest != previous && newestLufs != previousLufs)
                step =
                    newest
                    + (int) std::lround ((targetLufs - newestLufs) / (newestLufs - previousLufs) * (newest - previous));
            if ((step <= lo || step >= hi || halveNext) && hiLufs > loLufs)
                step = halveNext ? lo + (hi - lo) / 2
                                 : lo + (int) std::lround ((targetLufs - loLufs) / (hiLufs - loLufs) * (hi - lo));
            step = std::clamp (step, lo + 1, hi - 1);

            const auto lufs = at (step);
            previous = newest;
            newest = step;
            if (std::abs (lufs - targetLufs) <= closeEnoughLu)
                return finish (step, SearchLimit::none);

            const auto before = hi - lo;
            if (lufs < targetLufs)
                lo = step;
            else
                hi = step;
            // Two guesses in a row that shrink the bracket slowly give way to halving.
            slow = (hi - lo) * 4 > before * 3 ? slow + 1 : 0;
            halveNext = slow >= 2;
            if (halveNext)
                slow = 0;
        }
        const auto best = std::abs (at (lo) - targetLufs) <= std::abs (at (hi) - targetLufs) ? lo : hi;
        return finish (best, SearchLimit::thresholdRange);
    };

    // Quiet material, still short of the target at -20 dB: the input is
    // turned up, first dB for dB and then along the curve's own slope, a
    // little beyond the target so that a step usually brackets it.
    const auto trimUp = [&]
    {
        auto step = thresholdSteps;
        auto lufs = at (step);
        auto slope = (double) stepDb;
        for (int i = 0;; ++i)
        {
            const auto next =
                std::clamp (step + (int) std::lround ((targetLufs - lufs) / slope * overshoot), step + 1, loudestStep);
            const auto nextLufs = at (next);
            previous = newest;
            newest = next;
            if (nextLufs > result.loudestLufs)
            {
                result.loudestLufs = nextLufs;
                result.loudestThresholdDb = driveAt (next).thresholdDb;
                result.loudestTrimDb = driveAt (next).trimDb;
            }
            if (failed || std::abs (nextLufs - targetLufs) <= closeEnoughLu)
                return finish (next, SearchLimit::none);
            if (nextLufs >= targetLufs)
                return narrow (step, next);
            // Turning the input up made it no louder: at once, the threshold's
            // end was as loud as it gets; later, the release holds it back.
            if (nextLufs <= lufs)
                return finish (step, step == thresholdSteps ? SearchLimit::thresholdRange : SearchLimit::release);
            if (next == loudestStep || i == trimTries)
                return finish (next, SearchLimit::thresholdRange);
            slope = (nextLufs - lufs) / (next - step);
            step = next;
            lufs = nextLufs;
        }
    };

    // A step near the answer, from an earlier search with a slightly
    // different setting: try it and one step across the target first.
    if (hint)
    {
        const auto lufs = at (*hint);
        if (failed || std::abs (lufs - targetLufs) <= closeEnoughLu)
            return finish (*hint, SearchLimit::none);
        const auto delta = (int) std::lround ((targetLufs - lufs) / hintSlopeLuPerStep * overshoot);
        const auto other = std::clamp (*hint + (delta == 0 ? (lufs < targetLufs ? 1 : -1) : delta),
                                       allowTrim ? -trimSteps : 0,
                                       loudestStep);
        const auto otherLufs = at (other);
        previous = *hint;
        newest = other;
        if (failed || std::abs (otherLufs - targetLufs) <= closeEnoughLu)
            return finish (other, SearchLimit::none);
        if ((lufs < targetLufs) != (otherLufs < targetLufs))
            return lufs < targetLufs ? narrow (*hint, other) : narrow (other, *hint);
    }

    result.loudestLufs = -std::numeric_limits<double>::infinity();
    result.quietestLufs = at (0);
    if (failed || std::abs (result.quietestLufs - targetLufs) <= closeEnoughLu)
        return finish (0, SearchLimit::none);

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
            step = std::clamp (step + (int) std::lround ((targetLufs - lufs) / stepDb), -trimSteps, high - 1);
            lufs = at (step);
            previous = newest;
            newest = step;
            if (failed || std::abs (lufs - targetLufs) <= closeEnoughLu)
                return finish (step, SearchLimit::none);
            if (lufs < targetLufs)
                break;
            high = step;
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
        // Walk towards the target along the curve's own slope, a little
        // beyond it so that one step usually brackets it, before falling
        // back on the far end of the range.
        auto step = 0;
        auto lufs = result.quietestLufs;
        auto slope = firstSlopeLuPerStep;
        for (int i = 0; i < walkTries; ++i)
        {
            const auto next =
                std::clamp (step + (int) std::lround ((targetLufs - lufs) / slope * overshoot), step + 1, high);
            const auto nextLufs = at (next);
            previous = newest;
            newest = next;
            noteLoudest (next);
            if (failed || std::abs (nextLufs - targetLufs) <= closeEnoughLu)
                return finish (next, SearchLimit::none);
            if (nextLufs >= targetLufs)
            {
                low = step;
                high = next;
                break;
            }
            if (nextLufs <= lufs || next == high)
                break; // flat or turning back: let the scan below decide
            slope = (nextLufs - lufs) / (next - step);
            step = next;
            lufs = nextLufs;
            low = step;
        }

        if (at (high) < targetLufs)
        {
            noteLoudest (high);
            if (failed)
                return finish (high, SearchLimit::failed);
            if (loudestStep > thresholdSteps
                && at (high) - result.quietestLufs >= unlimitedRise * thresholdSteps * stepDb)
                return trimUp();
            auto loudest = high;
            bool bracketed = false;
            for (int scan = coarseStep; scan < thresholdSteps && ! failed && ! bracketed; scan += coarseStep)
            {
                noteLoudest (scan);
                if (at (scan) > at (loudest))
                    loudest = scan;
                if (at (scan) >= targetLufs)
                {
                    low = scan - coarseStep; // every earlier step was below the target
                    high = scan;
                    bracketed = true;
                }
            }
            if (! bracketed && loudest == thresholdSteps && loudestStep > thresholdSteps)
                return trimUp();
            if (! bracketed)
                return finish (loudest, loudest == thresholdSteps ? SearchLimit::thresholdRange : SearchLimit::release);
        }
    }

    return narrow (low, high);

    const auto best = std::abs (at (low) - targetLufs) <= std::abs (at (high) - targetLufs) ? low : high;
    return finish (best, SearchLimit::thresholdRange);
}

int trimUpRoomFor (double peakDb)
{
    if (! (peakDb < 0.0))
        return 0;
    return std::min (trimUpSteps, (int) std::floor (-peakDb / stepDb + 1.0e-6));
}

TargetSearchResult searchThreshold (double targetLufs, const std::function<double (float)>& loudnessAt)
{
    return searchDrive (targetLufs, false, [&] (int step) { return loudnessAt (driveAt (step).thresholdDb); });
}
} // namespace render
