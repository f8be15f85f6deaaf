#pragma once

#include "engine/Parameters.h"

#include <functional>
#include <optional>

namespace render
{
// The search moves along one axis of 0.1 dB steps. Steps from 0 to 200 lower
// the threshold from 0 to -20 dB (more limiting, louder); negative steps keep
// the threshold at 0 and turn the input down before the plug-in instead, for
// material that is already louder than the target; steps past 200 keep the
// threshold at -20 dB and turn the input up, for material too quiet to reach
// the target by the threshold alone, as far as its peaks have room below
// full scale: beyond that more trim is only more limiting, the threshold's work.
constexpr float stepDb = orvo::parameterRow (ParamIds::threshold).step; // the trim moves by the same steps
constexpr int thresholdSteps = (int) (-orvo::parameterRow (ParamIds::threshold).minimum / stepDb + 0.5f);
constexpr int trimSteps = 400;   // down to -40 dB
constexpr int trimUpSteps = 400; // up to +40 dB

struct Drive
{
    double trimDb = 0.0;
    float thresholdDb = 0.0f;
};
Drive driveAt (int step);

// What stopped a search short of its target.
enum class SearchLimit
{
    none,
    thresholdRange, // the loudest render was at -20 dB (and +40 dB of trim, when the search may trim)
    release,        // the output got quieter again as the threshold fell further
    trimRange,      // even the deepest trim was too loud, or trimming was not allowed
    failed          // a render failed
};

// Loudness rises with the step, so the search keeps a bracket and narrows it
// by interpolation, falling back to halving. Heavy limiting can make the curve
// turn back down near -20 dB, so when -20 dB is not loud enough a coarse scan
// looks for a louder threshold first; material that -20 dB leaves too quiet
// without limiting much is turned up before the plug-in.
struct TargetSearchResult
{
    bool reachable = false;
    int step = 0;
    float thresholdDb = 0.0f;
    double trimDb = 0.0;
    double lufs = 0.0;         // the loudness at that step
    double quietestLufs = 0.0; // at threshold 0 dB without trim
    double loudestLufs = 0.0;  // the loudest render seen, at loudestThresholdDb
    float loudestThresholdDb = 0.0f;
    double loudestTrimDb = 0.0; // the input trim of the loudest render, when turned up
    SearchLimit limit = SearchLimit::none;
    int renders = 0;
};

constexpr double targetToleranceLu = 0.1;

// loudnessAt renders at a step and returns the output's integrated loudness;
// NaN when the render failed, which ends the search. With allowTrim false the
// search stays on the threshold, from step 0 to thresholdSteps.
// hint: a step that was close with a slightly different setting, tried first.
// trimUpRoom: the steps the input may be turned up (with allowTrim).
TargetSearchResult searchDrive (double targetLufs,
                                bool allowTrim,
                                const std::function<double (int step)>& loudnessAt,
                                std::optional<int> hint = std::nullopt,
                                int trimUpRoom = 0);

// The steps a track whose highest true peak is peakDb may be turned up before
// its peaks reach full scale, at most trimUpSteps.
int trimUpRoomFor (double peakDb);

// The threshold side alone, for a function of the threshold in dB.
TargetSearchResult searchThreshold (double targetLufs, const std::function<double (float thresholdDb)>& loudnessAt);
} // namespace render
