#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace render
{
// What a catalogue's ledger says of one finished track: enough to tell later
// whether the track must be done again, and what it came to.
struct LedgerRecord
{
    juce::String input, inputHash;
    juce::String output, outputHash; // outputHash empty when nothing was written
    juce::StringArray settings;      // the track's options, as command-line words
    juce::String settingsHash;
    juce::String toolVersion, pluginVersion;
    juce::String verdict; // "done", "target not met", "failed", "ended by signal N"
    double inputLufs = std::nan (""), outputLufs = std::nan (""), truePeakDbtp = std::nan ("");
    double seconds = 0.0;  // wall time of the track's render
    juce::String finished; // ISO 8601, UTC
    juce::String shard;    // "K/N", or empty

    bool done() const { return verdict == "done"; }
};

// One line of JSON, ending in a line break.
juce::String ledgerLine (const LedgerRecord& record);
// A line back; empty for one that is not a record (a line cut short by a kill).
std::optional<LedgerRecord> parseLedgerLine (const juce::String& line);

// Appends one record to a ledger file as one write of one line, opened for
// appending (so that processes appending to one file never interleave
// lines) and flushed to the disk before it returns. False with a message.
bool appendToLedger (const juce::File& ledger, const LedgerRecord& record, juce::String& error);

// Every record of the ledgers given (files, or folders of *.jsonl), the
// latest of each output only, by output path. Lines that are not records are
// counted in unreadable.
struct LedgerContents
{
    std::map<juce::String, LedgerRecord> latest;
    int records = 0, unreadable = 0;
};
// keep, when given, picks the outputs worth holding: a shard of a large
// catalogue holds its own tracks' records, not the whole catalogue's.
bool readLedgers (const juce::Array<juce::File>& ledgers,
                  LedgerContents& contents,
                  juce::String& error,
                  const std::function<bool (const juce::String& output)>& keep = {});

// The ledger file a batch appends to: PATH itself, or in a folder PATH
// (ending in '/', or one that exists) a file of the shard's own, so that the
// tasks of a cluster never share a file.
juce::File ledgerFileFor (const juce::File& path, bool namedAsFolder, const juce::String& shard);

// A catalogue in figures: tracks by verdict, the spread of loudness and true
// peak of what was done, and the time it took.
struct LedgerSummary
{
    int tracks = 0, done = 0, notMet = 0, failed = 0;
    std::vector<double> outputLufs, truePeaks;
    double renderSeconds = 0.0;
    juce::String firstFinished, lastFinished;
};
LedgerSummary summarise (const LedgerContents& contents);
juce::String summaryText (const LedgerSummary& summary);
juce::String summaryJson (const LedgerSummary& summary);
} // namespace render
