#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace render
{
// A file's content as "xxh3-128:" and 32 hex digits: what a catalogue's
// ledger compares to tell a file unchanged. Read as it streams; empty with a
// message when the file cannot be read whole.
std::optional<juce::String> contentHash (const juce::File& file, juce::String& error);

// The same hash of bytes in memory (a settings line).
juce::String contentHash (const void* data, size_t size);

// A 64-bit hash of bytes, the same on every machine and in every run.
std::uint64_t stableHash64 (const void* data, size_t size);
} // namespace render
