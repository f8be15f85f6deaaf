#pragma once

#include "engine/Controls.h"

#include <array>
#include <cmath>
#include <string_view>

// The IDs, as hosts and saved states know them. Other code names a
// parameter through these constants.
namespace ParamIds
{
inline constexpr const char* threshold = "threshold";
inline constexpr const char* split = "split";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* bass = "bass";
inline constexpr const char* match = "match";
inline constexpr const char* clipDrive = "clipdrive";
inline constexpr const char* clipMode = "clipmode";
inline constexpr const char* attack = "attack";
inline constexpr const char* release = "release";
inline constexpr const char* autoRelease = "autorelease";
inline constexpr const char* bite = "bite";
inline constexpr const char* mode = "mode";
inline constexpr const char* lookahead = "lookahead";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* delta = "delta";

inline constexpr int versionHint = 1;
} // namespace ParamIds

namespace orvo
{
enum class ParameterKind
{
    number, // a value in a range, in `unit`
    toggle, // off (0) or on (1)
    choice  // an index into `choices`
};

// Everything the product knows about one parameter: how hosts, the editor and
// the tool show and take it, and which field of the engine's controls it sets.
struct ParameterRow
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum, maximum, step, skew; // plain units; a choice runs 0 to its count - 1
    const char* unit;                   // "dB", "ms", "%" or "" (a hosts' label)
    float defaultValue;
    std::array<const char*, 3> choices; // the names of a choice's values, the rest null
    const char* help;                   // what the user reads about it
    void (*apply) (Controls&, float value) noexcept;

    int numChoices() const noexcept
    {
        int n = 0;
        while (n < (int) choices.size() && choices[(size_t) n] != nullptr)
            ++n;
        return n;
    }
};

namespace detail
{
constexpr float switchOn = 0.5f;
// Skews that put a chosen value at the middle of the control (normalised 0.5).
constexpr float attackSkew = 0.10654584f;  // 15 ms
constexpr float releaseSkew = 0.16478810f; // 150 ms
} // namespace detail

// In the order hosts list them (and saved states keep them). One row a line
// of fields, as a table reads.
// clang-format off
inline constexpr std::array<ParameterRow, 15> parameterTable{ {
    { ParamIds::threshold, "Threshold", ParameterKind::number, -20.0f, 0.0f, 0.1f, 1.0f, "dB", 0.0f, {},
      "Turn it down to push the sound into the limiter: the lower the threshold, the louder it gets and the harder "
      "the limiter works. (Everything above the threshold is brought down to the ceiling.)",
      [] (Controls& c, float v) noexcept { c.thresholdDb = v; } },
    { ParamIds::split, "Split Bass", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, {},
      "Divide the sound at about 140 Hz so that you can have more or less low end with the limiter (see Bass). Off, "
      "the whole sound is turned down together, which is the most transparent.",
      [] (Controls& c, float v) noexcept { c.split = v > detail::switchOn; } },
    { ParamIds::bypass, "Bypass", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, {},
      "Hear the input as it comes in, delayed by the plug-in's latency so that it stays in time.",
      [] (Controls& c, float v) noexcept { c.bypass = v > detail::switchOn; } },
    { ParamIds::bass, "Bass Limiting", ParameterKind::number, 0.0f, 100.0f, 1.0f, 1.0f, "%", 0.0f, {},
      "With Split bass on: the more you turn it up, the more low end there is. The bass (below about 140 Hz) is "
      "turned down less and the rest takes the difference, and the sound still stops at the ceiling. At 0% "
      "everything is turned down together, as when Split bass is off. The two bars show what the bass and the rest "
      "are given.",
      [] (Controls& c, float v) noexcept { c.bassPercent = v; } },
    { ParamIds::match, "Clip Gain Match", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, {},
      "Bring the sound back down after the clipper by as much as you drove it up, so the clipper catches the peaks "
      "without sending a hotter signal into the limiter.",
      [] (Controls& c, float v) noexcept { c.match = v > detail::switchOn; } },
    { ParamIds::clipDrive, "Clip Drive", ParameterKind::number, 0.0f, 20.0f, 0.1f, 1.0f, "dB", 0.0f, {},
      "Turns the sound up into a soft clipper (it clips at 0 dB), which shaves the highest peaks before the limiter "
      "sees them, so the limiter has less to do. The upper picture shows what it takes off. Start low.",
      [] (Controls& c, float v) noexcept { c.clipDriveDb = v; } },
    { ParamIds::clipMode, "Clip Type", ParameterKind::choice, 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, { "Soft", "Hard" },
      "Soft rounds the peaks as it clips them; Hard cuts them off flat: louder and brighter, but harsher.",
      [] (Controls& c, float v) noexcept { c.clipType = v > detail::switchOn ? ClipType::hard : ClipType::soft; } },
    { ParamIds::attack, "Attack", ParameterKind::number, 0.05f, 10000.0f, 0.01f, detail::attackSkew, "ms", 15.0f, {},
      "How fast the limiter reacts to sound that stays loud. Short: it clamps down at once (denser, rounder hits). "
      "Long: hits go through and only what stays loud is caught (punchier). At the top (seconds) only the brick "
      "wall works, which catches every peak either way.",
      [] (Controls& c, float v) noexcept { c.limiter.attackMs = v; } },
    { ParamIds::release, "Release", ParameterKind::number, 1.0f, 10000.0f, 0.1f, detail::releaseSkew, "ms", 150.0f, {},
      "How fast it lets go, when Auto is off. From a single millisecond to ten seconds.",
      [] (Controls& c, float v) noexcept { c.limiter.releaseMs = v; } },
    { ParamIds::autoRelease, "Auto Release", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, "", 1.0f, {},
      "Let the limiter choose the release from the music: short for a lone peak, longer when it has been working "
      "hard.",
      [] (Controls& c, float v) noexcept { c.limiter.autoRelease = v > detail::switchOn; } },
    { ParamIds::bite, "Bite", ParameterKind::number, 0.0f, 100.0f, 1.0f, 1.0f, "%", 0.0f, {},
      "A smooth, very wide lift of the mids and high mids, centred on 3 kHz and reaching from about 1 to 8 kHz (a "
      "bell at Q 0.2), with a small scoop in the low mids, and a little saturation in the same region only (about "
      "1.2 to 6 kHz, nothing below), which adds warm harmonics and body to the upper mids and grows with the level. "
      "It gives a mix presence and makes it feel louder, without edge. The limiter still holds the same ceiling, so "
      "what you hear change is the tone and the feel of loudness, not the peak.",
      [] (Controls& c, float v) noexcept { c.bitePercent = v; } },
    { ParamIds::mode, "Mode", ParameterKind::choice, 0.0f, 2.0f, 1.0f, 1.0f, "", 0.0f, { "Clean", "Punch", "Loud" },
      "How the limiter works inside (the knobs stay where you put them). Clean: only the gain moves, the most "
      "transparent. Punch: the very tips of the hits are taken off by a soft clipper instead of ducking everything "
      "around them, so the body is louder and the hits keep their snap. Loud: the same with more of it, the loudest "
      "and the most color.",
      [] (Controls& c, float v) noexcept { c.limiter.mode = (int) std::lround (v); } },
    { ParamIds::lookahead, "Look-ahead", ParameterKind::number, 0.5f, 5.0f, 0.1f, 1.0f, "ms", 2.5f, {},
      "How far ahead the limiter looks. Shorter lets the hits through sooner and snappier; longer is smoother, most "
      "of all on the bass. (The delay your music software is told about does not change.)",
      [] (Controls& c, float v) noexcept { c.limiter.lookaheadMs = v; } },
    { ParamIds::ceiling, "Ceiling", ParameterKind::number, -6.0f, 0.0f, 0.1f, 1.0f, "dB", -1.0f, {},
      "The highest peak that comes out (true peak, so it holds after a converter or an encoder).",
      [] (Controls& c, float v) noexcept { c.limiter.ceilingDb = v; } },
    { ParamIds::delta, "Delta", ParameterKind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, "", 0.0f, {},
      "Delta: hear only what the compressor is taking off (the sound that comes in minus the sound that goes out), "
      "to check that it is working on the right thing.",
      [] (Controls& c, float v) noexcept { c.delta = v > detail::switchOn; } },
} };
// clang-format on

constexpr int parameterIndex (std::string_view id) noexcept
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        if (id == parameterTable[i].id)
            return (int) i;
    return -1;
}

// The row of a parameter the product has; a compile error (in a constant
// expression) or a failed assertion for any other ID.
constexpr const ParameterRow& parameterRow (std::string_view id) noexcept
{
    return parameterTable[(size_t) parameterIndex (id)];
}

// The controls for one value per table row, in plain units; a value that is
// not finite counts as its parameter's default.
template <typename ValueAt>
Controls controlsFrom (ValueAt&& valueAt) noexcept
{
    Controls controls;
    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& entry = parameterTable[i];
        const float v = valueAt (i);
        entry.apply (controls, std::isfinite (v) ? v : entry.defaultValue);
    }
    return controls;
}
} // namespace orvo
