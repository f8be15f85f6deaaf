#pragma once

#include "engine/Chain.h"

namespace orvo
{
enum class ClipType
{
    soft,
    hard
};

// Every control of the product, in its own units.
struct Controls
{
    float thresholdDb = 0.0f;
    bool split = false;
    bool bypass = false;
    float bassPercent = 0.0f;
    bool match = true;
    float clipDriveDb = 0.0f;
    ClipType clipType = ClipType::soft;
    LimiterControls limiter; // attack, release, auto release, mode, look-ahead, ceiling
    float bitePercent = 0.0f;
    bool delta = false;
};
} // namespace orvo
