#pragma once

#include <functional>

namespace render
{
// Finds the threshold (a 0.1 dB step in -20 … 0 dB) whose render reaches a
// target loudness. Loudness rises as the threshold falls, so the search keeps
// a bracket and narrows it by interpolation, falling back to halving. Heavy
// limiting can make the curve turn back down near -20 dB, so when -20 dB is
// not loud enough a coarse scan looks for a louder threshold first.
struct TargetSearchResult
{
    bool reachable = false;
    float thresholdDb = 0.0f;
    double lufs = 0.0;         // the loudness with that threshold
    double quietestLufs = 0.0; // at threshold 0 dB
    double loudestLufs = 0.0;  // the loudest render seen, at loudestThresholdDb
    float loudestThresholdDb = 0.0f;
    int renders = 0;
};

constexpr double targetToleranceLu = 0.1;

// loudnessAt renders with a threshold and returns the output's integrated
// loudness; it returns NaN when the render failed, which ends the search.
TargetSearchResult searchThreshold (double targetLufs, const std::function<double (float thresholdDb)>& loudnessAt);
} // namespace render
