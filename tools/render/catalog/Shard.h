#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace render
{
// The K-th of N slices of a catalogue (K from 1). A track belongs to one
// slice by a hash of its output as the manifest names it, so the slices stay
// the same from run to run and from machine to machine, whatever the order
// of the rows or the rows added since.
struct Shard
{
    int index = 1, count = 1;

    bool takes (const juce::String& trackKey) const;
    juce::String describe() const; // "3/8"
};

// "K/N" with 1 <= K <= N; empty with a message otherwise.
std::optional<Shard> parseShard (const juce::String& text, juce::String& error);

// The slice a Slurm array task is: SLURM_ARRAY_TASK_ID, _MIN, _STEP and
// _COUNT, read through lookup (the environment). Empty when the task is not
// part of an array; an error when the variables do not make sense.
std::optional<Shard> shardOfArrayTask (const std::function<const char*(const char*)>& lookup, juce::String& error);
} // namespace render
