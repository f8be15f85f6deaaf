#pragma once

namespace orvo
{
// Everything that configures one look-ahead limiter, in natural units.
struct Settings
{
    float gainDb = 0.0f;               // input gain, smoothed inside the limiter
    float ceilingDb = 0.0f;            // true-peak level held
    float attackMs = 15.0f;            // rise of the shaping envelope
    float releaseScale = 1.0f;         // multiplies the release time
    float shapeExponent = 0.6f;        // exponent of the shaping gain
    float lookaheadMs = 2.5f;          // length of the gain ramp before a peak
    float modeBoostDb = 0.0f;          // headroom over the ceiling the mode allows (read by the chain)
    float holdMs = 0.0f;               // minimum hold of the brick-wall gain
    float envelopeReleaseScale = 2.5f; // shaping envelope release, in release times
    bool shape = true;                 // shaping before the brick wall
    float releaseMs = 0.0f;            // 0 selects the automatic release
};
} // namespace orvo
