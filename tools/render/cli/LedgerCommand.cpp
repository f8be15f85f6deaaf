/*
 * Implements "ledger merge" and "ledger summary". Both resolve the ledger names against the
 * current folder and register ledger files (not folders) and any output in a FilePlan, which is
 * checked before reading. They then read all ledgers into one LedgerContents through readLedgers.
 * merge writes each entry of contents.latest as a ledger line into OUT in one atomic write.
 * summary prints the figures from summarise, optionally writes them as JSON, and sets the exit
 * code from failed and unmet tracks.
 */
#include "tools/render/cli/LedgerCommand.h"

#include "tools/render/catalog/Ledger.h"
#include "tools/render/io/CheckedFile.h"
#include "tools/render/io/FilePlan.h"

namespace render
{
namespace
{
// Adds no help hint itself; callers put "see orvo-render --help" into usage messages.
int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render ledger: " + message + "\n");
    return code;
}

// Relative names resolve against the current folder; absolute names stay as given.
juce::Array<juce::File> filesOf (const juce::StringArray& names)
{
    juce::Array<juce::File> files;
    for (const auto& name : names)
        files.add (juce::File::getCurrentWorkingDirectory().getChildFile (name));
    return files;
}

// A read error is reported here and turns into false. Unreadable lines only draw a warning and do
// not fail the read.
bool read (const juce::Array<juce::File>& ledgers, LedgerContents& contents, Console& console)
{
    juce::String error;
    if (! readLedgers (ledgers, contents, error))
    {
        fail (console, error, failure);
        return false;
    }
    if (contents.unreadable > 0)
        console.err ("orvo-render ledger: warning: " + juce::String (contents.unreadable)
                     + " lines are no records (a line cut short when a task was killed) and were left out\n");
    return true;
}

int merge (const RenderOptions& options, const juce::StringArray& names, Console& console)
{
    // names[0] is OUT; everything after it is a ledger.
    if (names.size() < 2)
        return fail (console, "merge takes OUT and at least one LEDGER\nsee orvo-render --help", usageError);
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (names[0]);
    auto inputs = names;
    inputs.remove (0);
    const auto ledgers = filesOf (inputs);

    FilePlan plan ({ options.overwrite, false });
    // Only ledger files are registered as inputs. Folders are handed to readLedgers, which reads
    // what they hold.
    for (const auto& l : ledgers)
        if (! l.isDirectory())
            plan.addInput (l, "LEDGER");
    plan.addOutput (out, "OUT");
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);
    // A folder given as a ledger must not gather OUT itself into the merge.
    for (const auto& l : ledgers)
        if (l.isDirectory() && out.isAChildOf (l) && out.hasFileExtension ("jsonl"))
            return fail (console,
                         "OUT " + out.getFullPathName() + " lies in the ledger folder " + l.getFullPathName(),
                         failure);

    LedgerContents contents;
    if (! read (ledgers, contents, console))
        return failure;
    juce::String text, error;
    // contents.latest keeps one record per output, so the merged file has one line per track.
    for (const auto& [output, record] : contents.latest)
        text << ledgerLine (record);
    // Folders are created before the write so OUT's parent exists. Either step's error ends the
    // merge.
    if (! plan.createFolders (error)
        || ! writeFileAtomically (out, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), error))
        return fail (console, error, failure);
    console.out ("Merged " + juce::String (contents.records) + " records into " + juce::String (contents.latest.size())
                 + " tracks: " + out.getFullPathName() + "\n");
    return success;
}

int summary (const RenderOptions& options, const juce::StringArray& names, Console& console)
{
    if (names.isEmpty())
        return fail (console, "summary takes at least one LEDGER\nsee orvo-render --help", usageError);
    const auto ledgers = filesOf (names);
    FilePlan plan ({ options.overwrite, false });
    for (const auto& l : ledgers)
        if (! l.isDirectory())
            plan.addInput (l, "LEDGER");
    if (options.jsonFile != juce::File())
        plan.addOutput (options.jsonFile, "--json");
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    LedgerContents contents;
    if (! read (ledgers, contents, console))
        return failure;
    const auto figures = summarise (contents);
    // The JSON goes to the file planned and checked above; the text summary is printed whether or
    // not JSON is written.
    if (options.jsonFile != juce::File())
    {
        juce::String error;
        const auto json = summaryJson (figures);
        if (! plan.createFolders (error)
            || ! writeFileAtomically (options.jsonFile,
                                      juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                      error))
            return fail (console, error, failure);
    }
    console.out (summaryText (figures));
    // Failed tracks outweigh unmet ones. For example, 1 failed and 3 not met gives failure, and 0
    // failed and 2 not met gives notReached.
    return figures.failed > 0 ? failure : figures.notMet > 0 ? notReached : success;
}
} // namespace

int runLedger (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    // With no positional at all, JUCE's StringArray returns an empty string for index 0 and remove
    // does nothing, so control reaches the "needs merge or summary" message.
    auto rest = positional;
    rest.remove (0);
    if (positional[0] == "merge")
        return merge (options, rest, console);
    if (positional[0] == "summary")
        return summary (options, rest, console);
    return fail (console,
                 positional.isEmpty() ? juce::String ("needs merge or summary\nsee orvo-render --help")
                                      : "knows merge and summary, not " + positional[0] + "\nsee orvo-render --help",
                 usageError);
}
} // namespace render
