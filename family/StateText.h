#pragma once

#include <cstddef>

// The plug-in's state as text, the way JUCE's wrappers keep it in a host's
// project (LV2) or in the Standalone's settings file: the blob's length in
// bytes, a dot, then the bytes at six bits a character. JUCE's decoder sizes
// its buffer from that length before it reads anything else, so a stored
// "-5.AAAA" asks for 2^64 bytes. Such text is checked here first.
namespace family::StateText
{
// Far above any state this plug-in writes (about 1 KB).
inline constexpr std::size_t maxBlobBytes = 1 << 20;

// True when the text (length bytes, or up to a zero byte within them) is
// what JUCE's encoder writes for a blob of at most maxBlobBytes: the length
// in decimal digits, a dot, then exactly as many characters of the encoder's
// alphabet as that length takes.
bool isWellFormed (const char* text, std::size_t length) noexcept;
} // namespace family::StateText
