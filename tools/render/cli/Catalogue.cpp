/*
 * Builds a batch's track list from the planned files and any manifest rows, keeps only the tracks
 * this run's shard takes, and, when a ledger is kept, reads earlier records to mark which tracks
 * were done before. Open must come first: it sets the tracks, their keys, the batch's settings and
 * the input hashes. Settings of and record index into those same vectors. Record then appends one
 * ledger line per finished track, and that line is what a later open compares against.
 */
#include "tools/render/cli/Catalogue.h"

#include "tools/render/catalog/ContentHash.h"
#include "tools/render/cli/Manifest.h"
#include "tools/render/cli/OptionTable.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

namespace render
{
namespace
{
// Formats the current UTC time to the second with a trailing Z, using the reentrant gmtime form
// each platform offers.
juce::String utcNow()
{
    const auto now = std::time (nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s (&parts, &now);
#else
    gmtime_r (&now, &parts);
#endif
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

juce::String hashOfWords (const juce::StringArray& words)
{
    // Joining with the 0x1f unit separator keeps word boundaries in the hash: ["ab","c"] and
    // ["a","bc"] join to different text, so they hash differently.
    const auto joined = words.joinIntoString (juce::String::charToString ((juce::juce_wchar) 0x1f));
    return contentHash (joined.toRawUTF8(), joined.getNumBytesAsUTF8());
}

// Runs work (i) for i in [0, count) on up to threads threads.
void inParallel (size_t count, int threads, const std::function<void (size_t)>& work)
{
    // Each thread takes the next index by atomic post-increment, so each i in [0, count) runs
    // exactly once. A threads value below 1 still gives one thread. Work may run concurrently and
    // must only touch its own index's data.
    std::atomic<size_t> next{ 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < juce::jmax (1, threads); ++t)
        pool.emplace_back (
            [&]
            {
                for (auto i = next++; i < count; i = next++)
                    work (i);
            });
    for (auto& t : pool)
        t.join();
}

juce::String hashOrEmpty (const juce::File& file)
{
    // The hash's error text is dropped, so a file that cannot be hashed yields empty text, which
    // open never accepts as a match.
    juce::String ignored;
    return contentHash (file, ignored).value_or (juce::String());
}
} // namespace

// Keeps the options that are not batch-wide, together with their values, and stops at "--". File
// names and unknown options are dropped.
juce::StringArray trackOptionsOf (const juce::StringArray& commandLine)
{
    juce::StringArray kept;
    for (int i = 0; i < commandLine.size(); ++i)
    {
        const auto& word = commandLine[i];
        if (word == "--")
            break;
        if (! word.startsWithChar ('-') || word == "-")
            continue; // a file name
        const auto name = word.upToFirstOccurrenceOf ("=", false, false);
        const auto* row = findOption (name);
        // "--x 5" keeps both words, while "--x=5" is one word. The value is skipped even for a
        // batch-wide option; otherwise a value such as "-14" would be read as an option.
        const auto valueFollows = row != nullptr && row->takesValue() && ! word.containsChar ('=');
        if (row != nullptr && ! isBatchWideOption (row->name))
        {
            kept.add (word);
            if (valueFollows && i + 1 < commandLine.size())
                kept.add (commandLine[i + 1]);
        }
        if (valueFollows)
            ++i;
    }
    return kept;
}

bool Catalogue::open (const RenderOptions& options, std::vector<BatchFile> files, juce::String& error)
{
    // Manifest rows come after the planned files. A bad row or a missing input goes to refused;
    // only an unreadable manifest fails open.
    if (options.manifestFile != juce::File())
    {
        const auto manifest = readManifest (options.manifestFile);
        if (manifest.error.isNotEmpty())
        {
            error = manifest.error;
            return false;
        }
        const auto folder = options.manifestFile.getParentDirectory();
        for (const auto& row : manifest.rows)
        {
            if (row.error.isNotEmpty())
                refused.add (row.error);
            else if (! row.input.existsAsFile())
                refused.add ("line " + juce::String (row.line) + ": there is no file " + row.input.getFullPathName());
            else
            {
                // Encodes go below --preview as the master goes below the manifest's folder.
                const auto preview = options.previewFolder == juce::File()
                                         ? juce::File()
                                         : options.previewFolder.getChildFile (
                                             row.output.getParentDirectory().getRelativePathFrom (folder));
                files.push_back ({ row.input,
                                   row.output,
                                   preview,
                                   row.input.getRelativePathFrom (folder),
                                   row.arguments,
                                   row.outputText });
            }
        }
    }

    auto slice = options.shard;
    if (! slice)
    {
        // With no shard in the options, one is taken from the environment. An error there fails
        // open.
        slice = shardOfArrayTask ([] (const char* name) { return std::getenv (name); }, error);
        if (error.isNotEmpty())
            return false;
    }
    // A track with no key is sharded by its summary name.
    for (auto& f : files)
        if (f.key.isEmpty())
            f.key = f.name;
    if (slice)
    {
        shard = slice->describe();
        files.erase (
            std::remove_if (files.begin(), files.end(), [&] (const BatchFile& f) { return ! slice->takes (f.key); }),
            files.end());
    }
    tracks = std::move (files);
    // Filled only after the shard filter, so these vectors index the same tracks.
    doneBefore.assign (tracks.size(), false);
    batchSettings = trackOptionsOf (options.commandLine);
    if (options.stateFile != juce::File())
        batchSettings.add ("state:" + hashOrEmpty (options.stateFile));

    if (options.ledgerPath == juce::File())
        return true;
    ledgerFile = ledgerFileFor (options.ledgerPath, options.ledgerNamedAsFolder, shard);
    // Every ledger of the folder: a track's record may sit in another shard's
    // file when the number of shards changed between runs.
    const auto readFrom = ledgerFile.getParentDirectory() == options.ledgerPath ? options.ledgerPath : ledgerFile;
    std::set<juce::String> outputs;
    for (const auto& t : tracks)
        outputs.insert (t.output.getFullPathName());
    LedgerContents contents;
    // Only records for this run's outputs are kept.
    if (readFrom.exists()
        && ! readLedgers ({ readFrom }, contents, error, [&] (const juce::String& o) { return outputs.count (o) > 0; }))
        return false;

    inputHashes.assign (tracks.size(), {});
    inParallel (tracks.size(),
                juce::jmax (1, options.jobs > 0 ? options.jobs : (int) std::thread::hardware_concurrency()),
                [&] (size_t i)
                {
                    inputHashes[i] = hashOrEmpty (tracks[i].input);
                    const auto found = contents.latest.find (tracks[i].output.getFullPathName());
                    if (found == contents.latest.end())
                        return;
                    const auto& r = found->second;
                    // Done before needs all of these: a recorded done verdict, an equal and
                    // non-empty input hash, the same settings hash, and the master's current hash
                    // equal to the recorded one. A deleted or edited master is rendered again.
                    doneBefore[i] = r.done() && r.inputHash == inputHashes[i] && inputHashes[i].isNotEmpty()
                                    && r.settingsHash == hashOfWords (settingsOf (i))
                                    && r.outputHash == hashOrEmpty (tracks[i].output) && r.outputHash.isNotEmpty();
                });
    return true;
}

juce::StringArray Catalogue::settingsOf (size_t track) const
{
    // Batch words come first, then the track's own; the order is part of the settings hash.
    auto words = batchSettings;
    words.addArray (tracks[track].arguments);
    return words;
}

bool Catalogue::record (size_t track,
                        const juce::String& verdict,
                        double inputLufs,
                        double outputLufs,
                        double truePeakDbtp,
                        double seconds,
                        const juce::String& pluginVersion,
                        juce::String& error)
{
    if (! keepsLedger())
        return true;
    const auto& t = tracks[track];
    LedgerRecord r;
    r.input = t.input.getFullPathName();
    r.inputHash = inputHashes[track];
    r.output = t.output.getFullPathName();
    // Only a done verdict hashes the master. Other verdicts leave outputHash empty, and such
    // records never count as done before.
    if (verdict == "done")
        r.outputHash = hashOrEmpty (t.output);
    r.settings = settingsOf (track);
    r.settingsHash = hashOfWords (r.settings);
    r.toolVersion = ORVO_VERSION_STRING;
    r.pluginVersion = pluginVersion;
    r.verdict = verdict;
    r.inputLufs = inputLufs;
    r.outputLufs = outputLufs;
    r.truePeakDbtp = truePeakDbtp;
    r.seconds = seconds;
    r.finished = utcNow();
    r.shard = shard;
    // The ledger's folder is created on the first record that needs it.
    if (! ledgerFile.getParentDirectory().isDirectory() && ! ledgerFile.getParentDirectory().createDirectory())
    {
        error = "cannot create the ledger's folder " + ledgerFile.getParentDirectory().getFullPathName();
        return false;
    }
    return appendToLedger (ledgerFile, r, error);
}
} // namespace render
