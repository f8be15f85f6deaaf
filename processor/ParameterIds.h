#pragma once

// The one place that spells the parameter IDs. Every other file names a
// parameter through these constants; the saved state uses them as keys.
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
inline constexpr int count = 15;
} // namespace ParamIds
