#pragma once

#include <cmath>

namespace orvo
{
// Level conventions shared by the engine and the display feed.
inline constexpr float silenceDb = -120.0f;

// A linear level v as dB: 20 log10 v above 1e-6, else -120 dB.
inline float levelToDb (float v) noexcept
{
    return v > 1.0e-6f ? 20.0f * std::log10 (v) : silenceDb;
}

// A linear gain as a reduction in dB (<= 0): 0 when practically unity.
inline float gainToReductionDb (float g) noexcept
{
    return g > 0.99999f ? 0.0f : levelToDb (g);
}

inline float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace orvo
