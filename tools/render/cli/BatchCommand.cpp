/*
 * Masters many files, named by folders and files on the command line or by a manifest's catalogue,
 * by running the program once per file as a worker process. One entry serves both roles. When
 * ORVO_BATCH_IN is set, runBatch hands over to runWorker, which renders through runRender and
 * tells the batch, line by line, its report and what it writes. The batch checks every path
 * through a FilePlan and builds a WorkerCommand for each track not done before. It runs them
 * through WorkerProcesses, jobs-limited at once, turning workers' lines into progress, errors,
 * figures, removals and ledger records, then prints a summary and returns an exit code.
 */
#include "tools/render/cli/BatchCommand.h"

#include "family/OutsideText.h"

#include "tools/render/cli/BatchPlan.h"
#include "tools/render/cli/Catalogue.h"
#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/WorkerProcesses.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/io/InterruptCleanup.h"
#include "tools/render/report/JsonText.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
// How the batch hands a worker its one file: the worker reads the same
// command line and takes its input, output, previews' folder and jobs from these.
constexpr const char* workerInput = "ORVO_BATCH_IN";
constexpr const char* workerOutput = "ORVO_BATCH_OUT";
constexpr const char* workerPreview = "ORVO_BATCH_PREVIEW";
// The batch's jobs divided among the workers it runs at once.
constexpr const char* workerJobs = "ORVO_BATCH_JOBS";

// What a worker tells its batch besides progress, a line each, names and
// the report in base64 (a name may hold a line break):
//   "report JSON"          its report, as --json would have written it
//   "pending file NAME"    a file it is about to write and would remove on an interrupt
//   "pending folder NAME"  a folder it made and would remove when empty
//   "settled NAME"         the same, now in place or gone
constexpr const char* reportWord = "report";
constexpr const char* pendingWord = "pending";
constexpr const char* settledWord = "settled";

// A file counts at least this much in the progress, however short or unreadable.
constexpr double leastWeightSeconds = 1.0;

// Everything the batch knows of one file, indexed like files and filled in by the worker
// callbacks.
struct FileResult
{
    WorkerEnd end;
    bool ran = false;
    bool doneBefore = false; // the ledger says so: not rendered again
    juce::String lastError;
    double inputLufs = std::nan (""), outputLufs = std::nan (""), truePeakDbtp = std::nan ("");
    // Zero before its worker starts, a sliver once started, then up to 0.999 from its progress
    // lines, and 1 when it has ended.
    double fraction = 0.0;
    juce::String phase;
    // What its worker said it was writing and has not settled: true for a folder.
    std::map<juce::String, bool> pending;
    juce::String pluginVersion;
    double startedAt = 0.0; // milliseconds, for the ledger's time taken
};

int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render batch: " + message + "\n");
    return code;
}

juce::String environmentValue (const char* name)
{
    const auto* value = std::getenv (name);
    return family::textFromBytes (value);
}

// A non-finite figure prints as "-".
juce::String fixed (double value, int decimals)
{
    return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-");
}

// A non-finite figure becomes null, since JSON has no NaN.
juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

bool succeeded (const FileResult& r)
{
    // A run counts only with exit code success, so a missed target is not done; a track done
    // before always counts.
    return r.doneBefore || (r.ran && r.end.exitCode == success);
}

// These words are also the ledger's verdicts, and LedgerRecord::done compares with "done". A
// signal is checked before the exit code, so a killed worker never reads as done.
juce::String resultWords (const FileResult& r)
{
    if (r.doneBefore)
        return "done before";
    if (! r.ran)
        return "not run";
    if (r.end.signal != 0)
        return "ended by signal " + juce::String (r.end.signal);
    switch (r.end.exitCode)
    {
        case success:
            return "done";
        case notReached:
            return "target not met";
        default:
            return "failed";
    }
}

juce::String encoded (const juce::String& text)
{
    // Base64 keeps a name or report with line breaks on one line of the worker's output.
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String decoded (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    // A string that does not decode gives empty text.
    return juce::Base64::convertFromBase64 (bytes, text)
               ? family::textFromBytes (static_cast<const char*> (bytes.getData()), bytes.getDataSize())
               : juce::String();
}

// The worker's figures, from its report.
void readFigures (const juce::String& report, FileResult& result)
{
    const auto json = juce::JSON::parse (report);
    // Anything not a number, a missing key included, becomes NaN.
    const auto figure = [] (const juce::var& v) { return v.isDouble() || v.isInt() ? (double) v : std::nan (""); };
    result.inputLufs = figure (json["inputLoudness"]["integratedLufs"]);
    result.outputLufs = figure (json["outputLoudness"]["integratedLufs"]);
    // The highest finite value over the channels' true peaks; it stays NaN if there is none.
    if (const auto* peaks = json["outputLoudness"]["truePeakDbtp"].getArray())
        for (const auto& p : *peaks)
            if (std::isfinite (figure (p)))
                result.truePeakDbtp =
                    std::isfinite (result.truePeakDbtp) ? juce::jmax (result.truePeakDbtp, figure (p)) : figure (p);
    result.pluginVersion = json["plugin"]["version"].toString();
}

// A worker ended by an interruption of the batch did not finish its track:
// the ledger says nothing of it, and the next run masters it.
bool interrupted (const WorkerEnd& end)
{
    // Any other signal, such as a crash, is recorded in the ledger as "ended by signal N".
    return end.signal == SIGINT || end.signal == SIGTERM || end.signal == SIGHUP || end.signal == SIGKILL;
}

juce::String summaryTable (const std::vector<BatchFile>& files, const std::vector<FileResult>& results)
{
    int nameWidth = 4;
    for (const auto& f : files)
        nameWidth = juce::jmax (nameWidth, f.name.length());
    // At least the width of "File", at most 48 characters; a longer name pushes its row's columns
    // right.
    nameWidth = juce::jmin (nameWidth, 48);

    juce::String text;
    text << "\n  " << juce::String ("File").paddedRight (' ', nameWidth) << "  In LUFS  Out LUFS  TP dBTP  Result\n";
    int done = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& r = results[i];
        done += succeeded (r) ? 1 : 0;
        text << "  " << files[i].name.paddedRight (' ', nameWidth) << fixed (r.inputLufs, 1).paddedLeft (' ', 9)
             << fixed (r.outputLufs, 1).paddedLeft (' ', 10) << fixed (r.truePeakDbtp, 2).paddedLeft (' ', 9) << "  "
             << resultWords (r) << "\n";
        if (! succeeded (r) && r.lastError.isNotEmpty())
            text << "      " << r.lastError << "\n";
    }
    // "not" counts failures, missed targets and files never run alike.
    const auto failed = (int) files.size() - done;
    text << "\n" << done << " of " << (int) files.size() << " files done";
    if (failed > 0)
        text << ", " << failed << " not";
    return text + ".\n";
}

juce::String
    summaryJson (const juce::File& outDir, const std::vector<BatchFile>& files, const std::vector<FileResult>& results)
{
    juce::Array<juce::var> list;
    int done = 0;
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& r = results[i];
        done += succeeded (r) ? 1 : 0;
        // Each object is handed to a var when added to list, and that var keeps it.
        auto* f = new juce::DynamicObject();
        f->setProperty ("input", files[i].input.getFullPathName());
        f->setProperty ("output", files[i].output.getFullPathName());
        f->setProperty ("result", resultWords (r));
        // exitCode is null for a file not run or ended by a signal; signal is null unless there
        // was one.
        f->setProperty ("exitCode", r.ran && r.end.signal == 0 ? juce::var (r.end.exitCode) : juce::var());
        f->setProperty ("signal", r.end.signal != 0 ? juce::var (r.end.signal) : juce::var());
        f->setProperty ("message", succeeded (r) ? juce::String() : r.lastError);
        f->setProperty ("inputLufs", number (r.inputLufs));
        f->setProperty ("outputLufs", number (r.outputLufs));
        f->setProperty ("truePeakDbtp", number (r.truePeakDbtp));
        list.add (f);
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("outputFolder", outDir.getFullPathName());
    root->setProperty ("files", list);
    root->setProperty ("done", done);
    root->setProperty ("failed", (int) files.size() - done);
    return jsonText (juce::var (root));
}

// A line from a worker that is not progress; false for any other.
bool readWorkerRecord (const juce::String& line, FileResult& result)
{
    const auto word = line.upToFirstOccurrenceOf (" ", false, false);
    // For "pending file NAME", rest is "file NAME": the name is what follows its first space, and
    // the entry is true when rest starts with "folder ".
    const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
    if (word == reportWord)
        readFigures (decoded (rest), result);
    else if (word == pendingWord)
        result.pending[decoded (rest.fromFirstOccurrenceOf (" ", false, false))] = rest.startsWith ("folder ");
    else if (word == settledWord)
        result.pending.erase (decoded (rest));
    else
        return false;
    return true;
}

// What a worker that could not clean up (killed outright, or crashed) left:
// only the files it named as its own, never a file found by the look of its name.
void removeLeftovers (const std::map<juce::String, bool>& pending)
{
    for (const auto& [name, folder] : pending)
    {
        struct stat info = {};
        // Only a regular file is unlinked: lstat does not follow a link, so a symlink or folder
        // now at that name stays.
        if (! folder && ::lstat (name.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
            ::unlink (name.toRawUTF8());
    }
    // A folder goes only once empty, after the ones inside it, whatever their order.
    for (bool removed = true; removed;)
    {
        removed = false;
        for (const auto& [name, folder] : pending)
            removed = (folder && ::rmdir (name.toRawUTF8()) == 0) || removed;
    }
}

// A worker's share of the batch: render its one file as the render command
// would, telling the batch its report and what it writes.
int runWorker (RenderOptions options, Console& console)
{
    options.input = juce::File (environmentValue (workerInput));
    options.output = juce::File (environmentValue (workerOutput));
    // The worker writes no --json of its own; its report goes to the batch through
    // console.jsonReport.
    options.jsonFile = juce::File();
    // A preview folder is taken from the batch only when previews were asked for at all.
    if (options.previewFolder != juce::File())
        options.previewFolder = juce::File (environmentValue (workerPreview));
    options.jobs = environmentValue (workerJobs).getIntValue();
    // Without a channel to the batch, the worker renders with no report or pending lines.
    if (const auto toBatch = console.toBatch)
    {
        watchRemovals (
            [toBatch] (const juce::File& file, RemovedOnInterrupt::Kind kind, bool pending)
            {
                const auto name = encoded (file.getFullPathName());
                toBatch (pending ? juce::String (pendingWord)
                                       + (kind == RemovedOnInterrupt::Kind::folder ? " folder " : " file ") + name
                                 : juce::String (settledWord) + " " + name);
            });
        console.jsonReport = [toBatch] (const juce::String& json)
        { toBatch (juce::String (reportWord) + " " + encoded (json)); };
    }
    return runRender (options, console);
}
} // namespace

juce::String progressRecord (const ProgressView& view)
{
    // Four decimals, then the phase, as "0.2500 analysing"; a finished view always reads 1.
    return juce::String (view.finished ? 1.0 : view.fraction, 4) + " " + view.phase;
}

bool readProgressRecord (const juce::String& line, ProgressView& view)
{
    const auto number = line.upToFirstOccurrenceOf (" ", false, false);
    // Only digits and dots may lead, so "report", "pending" and "settled" lines never read as
    // progress. The value is clamped to 0..1.
    if (number.isEmpty() || ! number.containsOnly ("0123456789."))
        return false;
    view.fraction = juce::jlimit (0.0, 1.0, number.getDoubleValue());
    view.phase = line.fromFirstOccurrenceOf (" ", false, false);
    return true;
}

int runBatch (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    // The worker's variable is checked first, so a worker never plans a batch of its own.
    if (environmentValue (workerInput).isNotEmpty())
        return runWorker (options, console);
    const auto fromManifest = options.manifestFile != juce::File();
    if (fromManifest && ! positional.isEmpty())
        return fail (console,
                     "with --manifest the files come from the manifest, not from the command line ("
                         + positional.joinIntoString (" ") + ")\nsee orvo-render --help",
                     usageError);
    if (! fromManifest && positional.size() < 2)
        return fail (console,
                     "expected OUTDIR and at least one IN (a file or a folder)\nsee orvo-render --help",
                     usageError);
    // Workers are started from this program's path, so without it nothing can run.
    if (console.program == juce::File())
        return fail (console, "the batch runs its files through the orvo-render program, which was not found", failure);

    juce::String error;
    // The outputs' folder is the manifest's own folder, or the first word resolved against the
    // working folder.
    const auto outDir = fromManifest ? options.manifestFile.getParentDirectory()
                                     : juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    auto inputs = positional;
    inputs.remove (0);
    juce::StringArray namesNotText;
    Catalogue catalogue;
    // A manifest's catalogue gets no planned files; a failure to open it is a failure, while for
    // command-line files it is a usage error.
    if (! catalogue.open (options,
                          fromManifest ? std::vector<BatchFile>()
                                       : planBatch (inputs,
                                                    outDir,
                                                    options.outputFormat.file,
                                                    options.previewFolder,
                                                    &namesNotText),
                          error))
        return fail (console, error, fromManifest ? failure : usageError);
    for (const auto& refusal : catalogue.refused)
        console.err ("orvo-render batch: " + options.manifestFile.getFileName() + ", " + refusal + "\n");
    // One such name must not keep the others from their masters; it is named, and the batch is no success.
    for (const auto& name : namesNotText)
        console.err ("orvo-render: left out " + name + ": its name is not UTF-8 text; rename it to render it\n");
    const auto& files = catalogue.tracks;
    // A manifest shard holding none of the tracks is a success, since the other shards hold them.
    if (files.empty() && catalogue.refused.isEmpty())
        return fail (console,
                     fromManifest
                         ? "no tracks in " + options.manifestFile.getFullPathName()
                               + (catalogue.shard.isNotEmpty() ? " for shard " + catalogue.shard : juce::String())
                         : "no WAV, AIFF or FLAC files in " + inputs.joinIntoString (", "),
                     fromManifest && catalogue.shard.isNotEmpty() ? success : failure);

    // Every file is checked before any is read, and OUTDIR made only when the work starts.
    FilePlan plan ({ options.overwrite, false });
    if (! fromManifest)
        plan.addOutputFolder (outDir);
    // Only tracks still to render get their output folders planned.
    for (size_t i = 0; i < files.size(); ++i)
        if (! catalogue.doneBefore[i] && files[i].output.getParentDirectory() != outDir)
            plan.addOutputFolder (files[i].output.getParentDirectory());
    for (size_t i = 0; i < files.size(); ++i)
        if (! catalogue.doneBefore[i])
            plan.addInput (files[i].input);
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    // A track done before is neither read nor written again.
    for (size_t i = 0; i < files.size(); ++i)
        if (! catalogue.doneBefore[i])
            plan.addOutput (files[i].output);
    // Previews are planned as the masters are: two encodes in one place are refused before any is made.
    if (options.previewFolder != juce::File())
    {
        plan.addOutputFolder (options.previewFolder, "--preview");
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& f = files[i];
            if (catalogue.doneBefore[i])
                continue;
            if (f.preview != options.previewFolder)
                plan.addOutputFolder (f.preview, "--preview");
            // One preview file per checked codec, so two tracks encoding to one preview path are
            // refused here.
            for (const auto codec : checkedCodecs (options))
                plan.addOutput (PendingOutputs::previewFile (f.preview, f.output, codec), "--preview");
        }
    }
    if (options.jsonFile != juce::File())
        plan.addOutput (options.jsonFile, "--json");
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    std::vector<double> weights;
    double totalSeconds = 0.0;
    // A track done before weighs 0. Any other weighs its seconds, but at least 1 s, so an
    // unreadable file still moves the progress. totalSeconds sums only the true seconds.
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        if (catalogue.doneBefore[i])
        {
            weights.push_back (0.0);
            continue;
        }
        juce::String ignored;
        // An open error is ignored here; the worker meets and reports it.
        const auto source = AudioFileSource::open (f.input, ignored);
        const auto seconds = source != nullptr && source->getSampleRate() > 0.0
                                 ? (double) source->getLengthInSamples() / source->getSampleRate()
                                 : 0.0;
        weights.push_back (juce::jmax (leastWeightSeconds, seconds));
        totalSeconds += seconds;
    }

    if (! plan.createFolders (error))
        return fail (console, error, failure);

    std::vector<size_t> toRender; // the files that get a worker, by index into files
    for (size_t i = 0; i < files.size(); ++i)
        if (! catalogue.doneBefore[i])
            toRender.push_back (i);
    const auto jobs = jobsFor (options);
    // Workers at once: jobs, but no more than the tracks to render, and at least 1.
    const auto atOnce = juce::jmax (1, juce::jmin (jobs, (int) toRender.size()));
    std::vector<WorkerCommand> commands;
    for (const auto i : toRender)
    {
        WorkerCommand c;
        // The worker's command line is the program, "batch", the batch's own words, then the
        // track's.
        c.arguments.push_back (console.program.getFullPathName().toStdString());
        c.programDescriptor = console.programDescriptor;
        c.arguments.push_back ("batch");
        for (const auto& a : options.commandLine)
            c.arguments.push_back (a.toStdString());
        // The track's own options come after the batch's, and so win.
        for (const auto& a : files[i].arguments)
            c.arguments.push_back (a.toStdString());
        c.environment.emplace_back (workerInput, files[i].input.getFullPathName().toStdString());
        c.environment.emplace_back (workerOutput, files[i].output.getFullPathName().toStdString());
        c.environment.emplace_back (workerPreview, files[i].preview.getFullPathName().toStdString());
        // Jobs per worker: 8 jobs and 3 tracks run 3 at once with 8/3 = 2 jobs each; 8 jobs and 20
        // tracks run 8 at once with 1 each.
        c.environment.emplace_back (workerJobs, std::to_string (juce::jmax (1, jobs / atOnce)));
        commands.push_back (std::move (c));
    }

    // results is indexed like files, while the workers' k indexes toRender, so each callback maps
    // k back through toRender.
    std::vector<FileResult> results (files.size());
    for (size_t i = 0; i < files.size(); ++i)
        results[i].doneBefore = catalogue.doneBefore[i];
    JobProgress progress (console.progressFor (totalSeconds));
    double totalWeight = 0.0;
    for (auto w : weights)
        totalWeight += w;
    // Progress is each file's weight times its fraction. A file is at work when it has a fraction
    // but has not ended; with one at work its phase is shown.
    const auto showProgress = [&]
    {
        double done = 0.0;
        int finished = 0, running = 0;
        size_t runningOne = 0;
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& r = results[i];
            done += weights[i] * r.fraction;
            finished += r.ran ? 1 : 0;
            if (! r.ran && r.fraction > 0.0)
            {
                ++running;
                runningOne = i;
            }
        }
        auto phase = juce::String (finished) + " of " + juce::String ((int) files.size()) + " files done";
        if (running == 1 && results[runningOne].phase.isNotEmpty())
            phase << ", " << files[runningOne].input.getFileName() << ": " << results[runningOne].phase;
        else if (running > 1)
            phase << ", " << running << " at work";
        progress.rename (phase);
        progress.update (done);
    };
    progress.begin ("0 of " + juce::String ((int) files.size()) + " files done", totalWeight);

    WorkerProcesses workers;
    workers.started = [&] (size_t k)
    {
        const auto i = toRender[k];
        // Marks the file as at work without moving the progress visibly.
        results[i].fraction = 1.0e-6; // at work, though it has said nothing yet
        results[i].startedAt = juce::Time::getMillisecondCounterHiRes();
        showProgress();
    };
    workers.progressLine = [&] (size_t k, const juce::String& line)
    {
        const auto i = toRender[k];
        ProgressView view;
        // Worker records are taken first; a line that is neither a record nor progress is ignored.
        if (readWorkerRecord (line, results[i]) || ! readProgressRecord (line, view))
            return;
        // Never moves back, and stays below 1 until the worker ends.
        results[i].fraction = juce::jmax (results[i].fraction, juce::jmin (view.fraction, 0.999));
        results[i].phase = view.phase;
        showProgress();
    };
    workers.errorLine = [&] (size_t k, const juce::String& line)
    {
        const auto i = toRender[k];
        // The program's own prefix is cut. The last such line is kept for the summary of a file
        // that does not succeed.
        const auto words = line.trim().fromFirstOccurrenceOf ("orvo-render: ", false, false);
        const auto shown = words.isNotEmpty() ? words : line.trim();
        if (shown.isEmpty())
            return;
        results[i].lastError = shown;
        console.err ("orvo-render batch: " + files[i].name + ": " + shown + "\n");
    };
    workers.ended = [&] (size_t k, const WorkerEnd& end)
    {
        const auto i = toRender[k];
        auto& r = results[i];
        r.ran = true;
        r.end = end;
        r.fraction = 1.0;
        // Whatever a worker left pending when it ended is removed before its verdict is recorded.
        removeLeftovers (r.pending);
        juce::String ledgerError;
        // An interrupted worker is not recorded, so the next run renders it again. A ledger that
        // cannot be written turns the file into a failure after its verdict words were taken.
        if (! interrupted (end)
            && ! catalogue.record (i,
                                   resultWords (r),
                                   r.inputLufs,
                                   r.outputLufs,
                                   r.truePeakDbtp,
                                   (juce::Time::getMillisecondCounterHiRes() - r.startedAt) / 1000.0,
                                   r.pluginVersion,
                                   ledgerError))
        {
            r.lastError = ledgerError;
            r.end.exitCode = failure;
            console.err ("orvo-render batch: " + ledgerError + "\n");
        }
        showProgress();
    };

    // Every worker has ended by then, and what each left is gone.
    if (const auto signalNumber = workers.run (commands, atOnce); signalNumber != 0)
    {
        // The batch ends by the same signal that stopped its workers; failure is returned only if
        // the raise does not end the process.
        std::raise (signalNumber);
        return failure;
    }
    progress.finish();

    if (options.jsonFile != juce::File())
    {
        const auto json = summaryJson (outDir, files, results);
        if (! writeFileAtomically (options.jsonFile,
                                   juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error, failure);
    }
    const auto doneBefore = std::count (catalogue.doneBefore.begin(), catalogue.doneBefore.end(), true);
    const auto heading =
        fromManifest ? juce::String ((int) files.size()) + " tracks of " + options.manifestFile.getFullPathName()
                           + (catalogue.shard.isNotEmpty() ? " (shard " + catalogue.shard + ")" : juce::String())
                     : juce::String ((int) files.size()) + " files into " + outDir.getFullPathName();
    juce::String notes;
    if (doneBefore > 0)
        notes << juce::String ((int) doneBefore) << " done before, as the ledger says: not mastered again.\n";
    if (! catalogue.refused.isEmpty())
        notes << catalogue.refused.size() << " rows of the manifest could not run:\n  "
              << catalogue.refused.joinIntoString ("\n  ") << "\n";
    console.out ("Batch   " + heading + ", " + juce::String (atOnce) + " at once\n" + summaryTable (files, results)
                 + notes);

    const auto allDone = std::all_of (results.begin(), results.end(), succeeded) && catalogue.refused.isEmpty();
    // A name that is not UTF-8 makes the batch fail even when every other file was done.
    if (! namesNotText.isEmpty())
        return failure;
    if (allDone)
        return success;
    // notReached only when every file either succeeded or missed its target and no manifest row
    // was refused; anything else fails.
    const auto onlyTargets =
        std::all_of (results.begin(),
                     results.end(),
                     [] (const FileResult& r) { return succeeded (r) || r.end.exitCode == notReached; });
    return onlyTargets && catalogue.refused.isEmpty() ? notReached : failure;
}
} // namespace render
