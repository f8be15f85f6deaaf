#pragma once

#include "tools/render/io/AudioFormats.h"

#include <optional>
#include <vector>

namespace render
{
// One file of a batch: where it is read and where its master goes.
struct BatchFile
{
    juce::File input, output;
    juce::File preview;          // --preview's folder for its encodes, with the master's place below it
    juce::String name;           // in the summary: the input as given, or its folder as given and its place below it
    juce::StringArray arguments; // the track's own options (a manifest's columns), after the batch's
    juce::String key;            // the track in a shard: its output as the manifest or OUTDIR names it
};

// The files of a batch, in the order given, each folder's in the order of
// their paths. A folder is walked, its sub-folders too, for WAV, AIFF and
// FLAC files; hidden files and folders and an OUTDIR inside it are left out, and
// its files keep their place below it in OUTDIR. A master keeps its input's
// name and extension, or takes --format's extension. Its previews go to the
// same place below previewFolder. A file or folder below a folder whose
// name is not UTF-8 cannot be rendered: it is left out and named, as shown
// text, in namesNotText.
std::vector<BatchFile> planBatch (const juce::StringArray& inputs,
                                  const juce::File& outDir,
                                  std::optional<FileFormat> format,
                                  const juce::File& previewFolder = {},
                                  juce::StringArray* namesNotText = nullptr);

// A name the walk takes for audio: .wav, .wave, .flac, .aif or .aiff, in any case.
bool isAudioFileName (const juce::File& file);

// ".wav", ".flac", ".aiff".
juce::String extensionOf (FileFormat format);
} // namespace render
