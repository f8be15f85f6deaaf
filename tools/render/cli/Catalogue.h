#pragma once

#include "tools/render/catalog/Ledger.h"
#include "tools/render/cli/BatchPlan.h"
#include "tools/render/cli/CommandLine.h"

namespace render
{
// What a batch knows of a catalogue: its tracks (from a manifest, or the
// files given), the slice of them this run takes, and its ledger, which says
// what was done before and is told of every track finished now.
class Catalogue
{
public:
    // The tracks of the manifest (rows that cannot run go to refused, with
    // their line) or of the files given, cut to the shard, and what the
    // ledger already holds of them. False with a message when the manifest or
    // the ledger cannot be read at all.
    bool open (const RenderOptions& options, std::vector<BatchFile> files, juce::String& error);

    std::vector<BatchFile> tracks; // this run's, in the manifest's order
    juce::StringArray refused;     // "line 7: ..." for rows that cannot run
    std::vector<bool> doneBefore;  // per track: the ledger says done, with the same input, settings and output
    juce::String shard;            // "K/N", or empty
    bool keepsLedger() const { return ledgerFile != juce::File(); }

    // The words and hash of a track's settings: the batch's options for its
    // tracks, then the track's own, and the content of a --state file.
    juce::StringArray settingsOf (size_t track) const;

    // Appends what a finished track came to. False with a message.
    bool record (size_t track,
                 const juce::String& verdict,
                 double inputLufs,
                 double outputLufs,
                 double truePeakDbtp,
                 double seconds,
                 const juce::String& pluginVersion,
                 juce::String& error);

private:
    juce::StringArray batchSettings;
    std::vector<juce::String> inputHashes;
    juce::File ledgerFile;
};

// The options of a command line that a batch's tracks share, without its
// file names and the batch's own options (--jobs, --json, --ledger...).
juce::StringArray trackOptionsOf (const juce::StringArray& commandLine);
} // namespace render
