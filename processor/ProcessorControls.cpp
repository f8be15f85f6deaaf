#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
constexpr float switchOn = 0.5f;

// A host can set a NaN, which JUCE stores as it is; the engine gets the
// parameter's default instead.
float load (const std::atomic<float>* value, float fallback) noexcept
{
    const float v = value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    return std::isfinite (v) ? v : fallback;
}
} // namespace

orvo::Controls OrvoAudioProcessor::readControls() const noexcept
{
    // Fallbacks are the parameters' defaults, for a tree that lacks an ID.
    orvo::Controls c;
    c.thresholdDb = load (raw.threshold, 0.0f);
    c.clipDriveDb = load (raw.clipDrive, 0.0f);
    c.bitePercent = load (raw.bite, 0.0f);
    c.bassPercent = load (raw.bass, 0.0f);
    c.split = load (raw.split, 0.0f) > switchOn;
    c.match = load (raw.match, 1.0f) > switchOn;
    c.clipType = load (raw.clipMode, 0.0f) > switchOn ? orvo::ClipType::hard : orvo::ClipType::soft;
    c.limiter.attackMs = load (raw.attack, 15.0f);
    c.limiter.releaseMs = load (raw.release, 150.0f);
    c.limiter.autoRelease = load (raw.autoRelease, 1.0f) > switchOn;
    c.limiter.ceilingDb = load (raw.ceiling, -1.0f);
    c.limiter.lookaheadMs = load (raw.lookahead, 2.5f);
    c.limiter.mode = (int) std::lround (load (raw.mode, 0.0f));
    c.bypass = load (raw.bypass, 0.0f) > switchOn;
    c.delta = load (raw.delta, 0.0f) > switchOn;
    return c;
}
