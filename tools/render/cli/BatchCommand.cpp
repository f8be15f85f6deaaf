#include "tools/render/cli/BatchCommand.h"

#include "tools/render/cli/BatchPlan.h"
#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/WorkerProcesses.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/io/InterruptCleanup.h"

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

struct FileResult
{
    WorkerEnd end;
    bool ran = false;
    juce::String lastError;
    double inputLufs = std::nan (""), outputLufs = std::nan (""), truePeakDbtp = std::nan ("");
    double fraction = 0.0;
    juce::String phase;
    // What its worker said it was writing and has not settled: true for a folder.
    std::map<juce::String, bool> pending;
};

int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render batch: " + message + "\n");
    return code;
}

juce::String environmentValue (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

juce::String fixed (double value, int decimals)
{
    return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-");
}

juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

bool succeeded (const FileResult& r)
{
    return r.ran && r.end.exitCode == success;
}

juce::String resultWords (const FileResult& r)
{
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
    return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String decoded (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    return juce::Base64::convertFromBase64 (bytes, text) ? bytes.toUTF8() : juce::String();
}

// The worker's figures, from its report.
void readFigures (const juce::String& report, FileResult& result)
{
    const auto json = juce::JSON::parse (report);
    const auto figure = [] (const juce::var& v) { return v.isDouble() || v.isInt() ? (double) v : std::nan (""); };
    result.inputLufs = figure (json["inputLoudness"]["integratedLufs"]);
    result.outputLufs = figure (json["outputLoudness"]["integratedLufs"]);
    if (const auto* peaks = json["outputLoudness"]["truePeakDbtp"].getArray())
        for (const auto& p : *peaks)
            if (std::isfinite (figure (p)))
                result.truePeakDbtp =
                    std::isfinite (result.truePeakDbtp) ? juce::jmax (result.truePeakDbtp, figure (p)) : figure (p);
}

juce::String summaryTable (const std::vector<BatchFile>& files, const std::vector<FileResult>& results)
{
    int nameWidth = 4;
    for (const auto& f : files)
        nameWidth = juce::jmax (nameWidth, f.name.length());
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
        auto* f = new juce::DynamicObject();
        f->setProperty ("input", files[i].input.getFullPathName());
        f->setProperty ("output", files[i].output.getFullPathName());
        f->setProperty ("result", resultWords (r));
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
    return juce::JSON::toString (juce::var (root));
}

// A line from a worker that is not progress; false for any other.
bool readWorkerRecord (const juce::String& line, FileResult& result)
{
    const auto word = line.upToFirstOccurrenceOf (" ", false, false);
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
    options.jsonFile = juce::File();
    if (options.previewFolder != juce::File())
        options.previewFolder = juce::File (environmentValue (workerPreview));
    options.jobs = environmentValue (workerJobs).getIntValue();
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
    return juce::String (view.finished ? 1.0 : view.fraction, 4) + " " + view.phase;
}

bool readProgressRecord (const juce::String& line, ProgressView& view)
{
    const auto number = line.upToFirstOccurrenceOf (" ", false, false);
    if (number.isEmpty() || ! number.containsOnly ("0123456789."))
        return false;
    view.fraction = juce::jlimit (0.0, 1.0, number.getDoubleValue());
    view.phase = line.fromFirstOccurrenceOf (" ", false, false);
    return true;
}

int runBatch (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    if (environmentValue (workerInput).isNotEmpty())
        return runWorker (options, console);
    if (positional.size() < 2)
        return fail (console,
                     "expected OUTDIR and at least one IN (a file or a folder)\nsee orvo-render --help",
                     usageError);
    if (console.program == juce::File())
        return fail (console, "the batch runs its files through the orvo-render program, which was not found", failure);

    juce::String error;
    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    auto inputs = positional;
    inputs.remove (0);
    const auto files = planBatch (inputs, outDir, options.outputFormat.file, options.previewFolder);
    if (files.empty())
        return fail (console, "no WAV, AIFF or FLAC files in " + inputs.joinIntoString (", "), failure);

    // Every file is checked before any is read, and OUTDIR made only when the work starts.
    FilePlan plan ({ options.overwrite, false });
    plan.addOutputFolder (outDir);
    for (const auto& f : files)
        if (f.output.getParentDirectory() != outDir)
            plan.addOutputFolder (f.output.getParentDirectory());
    for (const auto& f : files)
        plan.addInput (f.input);
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    for (const auto& f : files)
        plan.addOutput (f.output);
    // Previews are planned as the masters are: two encodes in one place are refused before any is made.
    if (options.previewFolder != juce::File())
    {
        plan.addOutputFolder (options.previewFolder, "--preview");
        for (const auto& f : files)
        {
            if (f.preview != options.previewFolder)
                plan.addOutputFolder (f.preview, "--preview");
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
    for (const auto& f : files)
    {
        juce::String ignored;
        const auto source = AudioFileSource::open (f.input, ignored);
        const auto seconds = source != nullptr && source->getSampleRate() > 0.0
                                 ? (double) source->getLengthInSamples() / source->getSampleRate()
                                 : 0.0;
        weights.push_back (juce::jmax (leastWeightSeconds, seconds));
        totalSeconds += seconds;
    }

    if (! plan.createFolders (error))
        return fail (console, error, failure);

    const auto jobs = jobsFor (options);
    const auto atOnce = juce::jmin (jobs, (int) files.size());
    std::vector<WorkerCommand> commands;
    for (size_t i = 0; i < files.size(); ++i)
    {
        WorkerCommand c;
        c.arguments.push_back (console.program.getFullPathName().toStdString());
        c.programDescriptor = console.programDescriptor;
        c.arguments.push_back ("batch");
        for (const auto& a : options.commandLine)
            c.arguments.push_back (a.toStdString());
        c.environment.emplace_back (workerInput, files[i].input.getFullPathName().toStdString());
        c.environment.emplace_back (workerOutput, files[i].output.getFullPathName().toStdString());
        c.environment.emplace_back (workerPreview, files[i].preview.getFullPathName().toStdString());
        c.environment.emplace_back (workerJobs, std::to_string (juce::jmax (1, jobs / atOnce)));
        commands.push_back (std::move (c));
    }

    std::vector<FileResult> results (files.size());
    JobProgress progress (console.progressFor (totalSeconds));
    double totalWeight = 0.0;
    for (auto w : weights)
        totalWeight += w;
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
    workers.started = [&] (size_t i)
    {
        results[i].fraction = 1.0e-6; // at work, though it has said nothing yet
        showProgress();
    };
    workers.progressLine = [&] (size_t i, const juce::String& line)
    {
        ProgressView view;
        if (readWorkerRecord (line, results[i]) || ! readProgressRecord (line, view))
            return;
        results[i].fraction = juce::jmax (results[i].fraction, juce::jmin (view.fraction, 0.999));
        results[i].phase = view.phase;
        showProgress();
    };
    workers.errorLine = [&] (size_t i, const juce::String& line)
    {
        const auto words = line.trim().fromFirstOccurrenceOf ("orvo-render: ", false, false);
        const auto shown = words.isNotEmpty() ? words : line.trim();
        if (shown.isEmpty())
            return;
        results[i].lastError = shown;
        console.err ("orvo-render batch: " + files[i].name + ": " + shown + "\n");
    };
    workers.ended = [&] (size_t i, const WorkerEnd& end)
    {
        auto& r = results[i];
        r.ran = true;
        r.end = end;
        r.fraction = 1.0;
        removeLeftovers (r.pending);
        showProgress();
    };

    // Every worker has ended by then, and what each left is gone.
    if (const auto signalNumber = workers.run (commands, atOnce); signalNumber != 0)
    {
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
    console.out ("Batch   " + juce::String ((int) files.size()) + " files into " + outDir.getFullPathName() + ", "
                 + juce::String (atOnce) + " at once\n" + summaryTable (files, results));

    const auto allDone = std::all_of (results.begin(), results.end(), succeeded);
    if (allDone)
        return success;
    const auto onlyTargets =
        std::all_of (results.begin(),
                     results.end(),
                     [] (const FileResult& r) { return succeeded (r) || r.end.exitCode == notReached; });
    return onlyTargets ? notReached : failure;
}
} // namespace render
