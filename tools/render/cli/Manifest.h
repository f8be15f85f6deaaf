#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace render
{
// One track of a catalogue's manifest.
struct ManifestRow
{
    int line = 0;                // where the row starts in the manifest, from 1
    juce::String outputText;     // the output as the manifest names it: the track's key
    juce::File input, output;    // relative names taken from the manifest's folder
    juce::StringArray arguments; // the row's own options, as command-line words
    juce::String error;          // why the row cannot run; empty when it can
};

// A manifest: CSV with a header naming "input", "output" and any options
// (target_lufs, profile, tag:isrc, set:threshold...), or JSON Lines with the
// same keys. A row that cannot run carries its reason and the others still
// run; an error here means the manifest as a whole is unusable.
struct Manifest
{
    std::vector<ManifestRow> rows;
    juce::String error;
};

Manifest readManifest (const juce::File& file);

// Options that belong to a batch as a whole (--jobs, --json, --ledger...),
// not to one of its tracks: no column of a manifest, no part of a track's settings.
bool isBatchWideOption (const juce::String& name);

// The row's option for a column ("target_lufs" -> --target-lufs 8,
// "tag:isrc" -> --tag isrc=...). False with a message for a column that names
// no option a track may have.
bool columnArguments (const juce::String& column,
                      const juce::String& value,
                      juce::StringArray& arguments,
                      juce::String& error);
} // namespace render
