/*
 * Turns the tool's arguments into one command and runs it, and holds the single-file render
 * itself. runCommandLine answers --help first, then picks a row of the commands table by its first
 * word (or by an option such as --make-demo anywhere on the line), parses the options that row's
 * bit allows and calls its run function. Each run function checks its count of file names and
 * applies a --profile to a copy of the options before handing on. runRender checks every file
 * through a FilePlan, builds the settings, opens the input and measures it on a thread while the
 * plug-in pool loads, then runs a Delivery into PendingOutputs and writes the output and extras
 * only when the goal is met or the options allow it. A SharedAnalysis lets later renders of one
 * input reuse the first render's measurement and pool.
 */
#include "tools/render/cli/CommandLine.h"

#include "tools/render/cli/BatchCommand.h"
#include "tools/render/cli/DeliverCommand.h"
#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/LedgerCommand.h"
#include "tools/render/cli/MasterTags.h"
#include "tools/render/cli/OptionTable.h"
#include "tools/render/cli/Profiles.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/hosting/FactoryInfo.h"
#include "tools/render/hosting/HostView.h"
#include "tools/render/hosting/PluginSettings.h"
#include "tools/render/io/Demo.h"
#include "tools/render/io/Dither.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/measure/LoudnessMeter.h"
#include "tools/render/report/HtmlReport.h"
#include "tools/render/report/Pictures.h"
#include "tools/render/report/Report.h"
#include "tools/render/report/SettingsFigures.h"

#include "processor/PluginProcessor.h"

#include <thread>

namespace render
{
namespace
{
// Prefixes the tool's name and returns false, so a bool function can end with `return fail (...)`
// or chain it after `||`.
bool fail (Console& console, const juce::String& message)
{
    console.err ("orvo-render: " + message + "\n");
    return false;
}

// The int-returning form of fail: the caller picks the ExitCode, e.g. usageError for a bad format,
// failure for an unreadable file.
int failWith (Console& console, const juce::String& message, int code)
{
    fail (console, message);
    return code;
}

// Loads the saved state if any, then applies every --set in order.
bool buildSettings (const RenderOptions& options, PluginSettings& settings, Console& console)
{
    juce::String error;
    if (options.stateFile != juce::File() && ! settings.loadStateFile (options.stateFile, error))
        return fail (console, error);
    // The state file is loaded first so that every --set overrides it; the first assignment that
    // fails stops the loop, leaving the later ones unapplied.
    for (const auto& assignment : options.assignments)
        if (! settings.apply (assignment, error))
            return fail (console, error);
    return true;
}

// The report can go two ways at once: to a batch through console.jsonReport when that is set, and
// to the --json file when one is given; with neither it only returns true.
bool writeJsonReport (const RenderOptions& options, const Report& report, Console& console)
{
    juce::String error;
    if (console.jsonReport)
        console.jsonReport (reportAsJson (report));
    if (options.jsonFile == juce::File())
        return true;
    const auto json = reportAsJson (report);
    return writeFileAtomically (options.jsonFile, juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()), error)
           || fail (console, error);
}

// Writes the extras in a fixed order (saved state, JSON, plot picture, HTML page, editor picture)
// and stops at the first that fails, so files written before it stay on disk.
bool writeExtras (const RenderOptions& options,
                  const Report& report,
                  const LevelTrace& levels,
                  HostedPlugin& hosted,
                  OrvoAudioProcessor& companion,
                  Console& console)
{
    juce::String error;
    if (options.saveStateFile != juce::File()
        && ! writeFileAtomically (options.saveStateFile, hosted.getPluginState(), error))
        return fail (console, error);
    if (! writeJsonReport (options, report, console))
        return false;
    if (options.plotPng != juce::File() && ! writePlotPng (plotOf (report, &levels), options.plotPng, error))
        return fail (console, error);
    if (options.htmlFile != juce::File())
    {
        const auto page = reportAsHtml (report, plotOf (report, &levels));
        if (! writeFileAtomically (options.htmlFile,
                                   juce::MemoryBlock (page.toRawUTF8(), page.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error);
    }
    if (options.editorPng != juce::File() && ! writeEditorPng (companion, options.editorPng, error))
        return fail (console, error);
    return true;
}

// Every file the render reads and writes, checked before the work starts.
bool checkFiles (const RenderOptions& options, FilePlan& plan, Console& console)
{
    const auto input = plan.addInput (options.input);
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    plan.addOutput (options.output, "OUT", input);
    // Each extra is named by the option that asked for it; an empty File means the option was not
    // given and is skipped below.
    const std::pair<juce::File, const char*> extras[] = { { options.saveStateFile, "--save-state" },
                                                          { options.jsonFile, "--json" },
                                                          { options.editorPng, "--png-editor" },
                                                          { options.plotPng, "--png-plot" },
                                                          { options.htmlFile, "--html" } };
    for (const auto& [file, role] : extras)
        if (file != juce::File())
            plan.addOutput (file, role);
    addPreviews (plan, options, { options.output });
    // check() returns an empty string when the plan holds, else the problem, which runRender turns
    // into exit 1 before any audio is read.
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem);
    // Only reached when --format is absent: e.g. OUT named mix.mp3 gives no container, so the run
    // stops here with the naming advice.
    if (! options.outputFormat.file && ! fileFormatOf (options.output))
        return fail (console,
                     "cannot tell the format of " + options.output.getFullPathName()
                         + " from its name: name it .wav, .flac or .aiff, or give --format");
    return true;
}

// A command's word, what it takes and how it runs.
struct Command
{
    const char* word; // the first argument that names it
    // Passed to parseCommandLine to decide which options this command accepts.
    CommandBit bit;
    // One line of the usage text, printed by synopsis() in table order.
    const char* synopsis;
    // Gets the parsed options and the remaining file names; its return value is the process's exit
    // code.
    int (*run) (const RenderOptions&, const juce::StringArray& positional, Console&);
};

// Bad usage always exits with usageError (2) and points at --help.
int usageFailure (Console& console, const juce::String& message, const juce::String& prefix = "orvo-render")
{
    console.err (prefix + ": " + message + "\nsee orvo-render --help\n");
    return usageError;
}

int renderCommandLine (const RenderOptions& parsed, const juce::StringArray& positional, Console& console)
{
    // With --deliver the file names are not counted here; runDeliver takes them as they are.
    if (! parsed.deliverProfiles.isEmpty())
        return runDeliver (parsed, positional, console);
    if (positional.size() != 2)
    {
        const auto count = positional.size();
        // E.g. `render a.wav` gives "missing OUT after IN a.wav"; three names give "expected IN
        // and OUT, got 3 file names: ...".
        return usageFailure (console,
                             count == 0   ? juce::String ("missing IN and OUT")
                             : count == 1 ? "missing OUT after IN " + positional[0]
                                          : "expected IN and OUT, got " + juce::String (count)
                                                + " file names: " + positional.joinIntoString (" "));
    }
    // A copy, since parsed is const and the profile and file names are written into it; when
    // profileNamed finds no profile the options stay as parsed.
    auto options = parsed;
    if (const auto* profile = profileNamed (options.profile))
        applyProfile (*profile, options);
    juce::String error;
    if (! fileArgument ("IN", positional[0], options.input, error)
        || ! fileArgument ("OUT", positional[1], options.output, error))
        return usageFailure (console, error);
    return runRender (options, console);
}

int infoCommandLine (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    if (! positional.isEmpty())
        return usageFailure (console, "info takes no file names, got " + positional.joinIntoString (" "));
    return runInfo (options.bundle, console);
}

int demoCommandLine (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    // The demo's file was already parsed into options.output (runMakeDemo reads it there), so any
    // file name left over is one too many.
    if (! positional.isEmpty())
        return usageFailure (console, "--make-demo takes one file name, got also " + positional.joinIntoString (" "));
    return runMakeDemo (options, console);
}

int analyzeCommandLine (const RenderOptions& parsed, const juce::StringArray& positional, Console& console)
{
    // The profile is applied before runAnalyze, which gets the file names unchecked.
    auto options = parsed;
    if (const auto* profile = profileNamed (options.profile))
        applyProfile (*profile, options);
    return runAnalyze (options, positional, console);
}

int albumCommandLine (const RenderOptions& parsed, const juce::StringArray& positional, Console& console)
{
    auto options = parsed;
    if (const auto* profile = profileNamed (options.profile))
        applyProfile (*profile, options);
    return runAlbum (options, positional, console);
}

int batchCommandLine (const RenderOptions& parsed, const juce::StringArray& positional, Console& console)
{
    auto options = parsed;
    if (const auto* profile = profileNamed (options.profile))
        applyProfile (*profile, options);
    return runBatch (options, positional, console);
}

int profilesCommandLine (const RenderOptions&, const juce::StringArray& positional, Console& console)
{
    if (! positional.isEmpty())
        return usageFailure (console, "profiles takes no file names, got " + positional.joinIntoString (" "));
    console.out (describeProfiles());
    return success;
}

// Order matters: the first row is the default when no word matches, and a word is matched by the
// first row that has it, so the second "batch" row only adds its line to the usage text. Rows
// whose word starts with '-' are found anywhere on the line, not only first.
const Command commands[] = {
    { "render", renderCommand, "[render] IN OUT [options]", renderCommandLine },
    { "album", albumCommand, "album OUTDIR IN... [options]", albumCommandLine },
    { "analyze", analyzeCommand, "analyze IN... [options]", analyzeCommandLine },
    { "batch", batchCommand, "batch OUTDIR IN... [options]   (IN: files, or folders to walk)", batchCommandLine },
    { "batch", batchCommand, "batch --manifest FILE [--ledger PATH] [--shard K/N] [options]", batchCommandLine },
    { "info", infoCommand, "info [--plugin BUNDLE]", infoCommandLine },
    { "profiles", profilesCommand, "profiles", profilesCommandLine },
    { "ledger", ledgerCommand, "ledger merge OUT LEDGER... | ledger summary LEDGER... [--json FILE]", runLedger },
    { "--make-demo", demoCommand, "--make-demo FILE [--seconds S] [--rate HZ] [-y]", demoCommandLine },
};

juce::String synopsis()
{
    juce::String text = "usage:\n";
    for (const auto& c : commands)
        text << "  orvo-render " << c.synopsis << "\n";
    return text + "  orvo-render --help | --version\n";
}
} // namespace

// E.g. found "3 samples are NaN" gives, without --nonfinite-as-silence, "3 samples are NaN, so the
// input is damaged; give …", and with it the "read as silence" form; runRender uses the first as
// an error and the second as a warning.
juce::String nonfiniteRefusal (const juce::String& found, const RenderOptions& options)
{
    if (found.isEmpty())
        return {};
    return options.nonfiniteAsSilence
               ? found + "; they are read as silence (--nonfinite-as-silence)"
               : found + ", so the input is damaged; give --nonfinite-as-silence to read them as silence";
}

bool loadSettings (const RenderOptions& options, PluginSettings& settings, Console& console)
{
    return buildSettings (options, settings, console);
}

// A --rate is put into the request only when it differs from the input's rate, so asking for the
// rate the input already has is the same as not asking.
OutputFormat chooseOutputFormat (const RenderOptions& options, const AudioFileSource& input)
{
    // checkFiles and the album's naming leave OUT with a format's extension.
    auto request = options.outputFormat;
    if (options.rate && *options.rate != input.getSampleRate())
        request.sampleRate = options.rate;
    // A format that cannot be resolved becomes a default-constructed OutputFormat.
    return resolveOutputFormat (request, options.output, input.getWordLength()).value_or (OutputFormat{});
}

JobProgress::Listener Console::progressFor (double seconds) const
{
    // Strictly greater: a 4 s or exactly 5 s input gets an empty listener and so no bar.
    return seconds > progressMinSeconds ? progress : JobProgress::Listener();
}

juce::String helpText()
{
    return synopsis()
           + "\n"
             // One line, wrapped to the terminal's width with the rest.
             "IN is a mono or stereo WAV, AIFF or FLAC file, read as it streams; OUT is written as WAV, FLAC or AIFF, "
             "into a temporary file beside it that replaces OUT only once complete. No output may be an input or "
             "another output; one that exists is replaced only with --overwrite.\n"
             "\n"
             "options (--name VALUE or --name=VALUE; -- ends the options):\n"
           + describeOptions()
           + "\n"
             "exit status:\n"
             "  0  done\n"
             "  1  bad input, an unreadable or unwritable file, an output refused, a plug-in that will not load\n"
             "  2  bad options or parameter values\n"
             "  3  the loudness target or the true-peak limit was not met\n"
             "\n"
             "parameters (--set ID=VALUE):\n"
           + PluginSettings::acceptedValues() + "\n";
}

int runRender (const RenderOptions& options, Console& console, SharedAnalysis* shared)
{
    // The overwrite flags decide whether existing outputs, and the input itself, may be replaced.
    FilePlan plan ({ options.overwrite, options.overwriteInput });
    if (! checkFiles (options, plan, console))
        return failure;
    PluginSettings settings;
    // A state file or --set that fails is a usage error (2), unlike file problems (1).
    if (! buildSettings (options, settings, console))
        return usageError;

    juce::String error;
    auto input = AudioFileSource::open (options.input, error);
    if (input == nullptr)
        return failWith (console, error, failure);
    if (error = checkSampleRate (input->getSampleRate()); error.isNotEmpty())
        return failWith (console, options.input.getFullPathName() + ": " + error, failure);
    const auto format = chooseOutputFormat (options, *input);
    if (error = checkOutputFormat (format); error.isNotEmpty())
        return failWith (console, error, usageError);
    Tags tags;
    if (! tagsForMaster (options, options.input, format.file, tags, console, error))
        return failWith (console, error, failure);
    // Dither is judged at the output's rate, which differs from the input's when --rate resamples.
    if (error = checkDither (format, outputRateOf (format, input->getSampleRate())); error.isNotEmpty())
        return failWith (console, error, usageError);
    if (error = plannedSizeRefusal (options.output, format, *input); error.isNotEmpty())
        return failWith (console, error, failure);

    // The input's own loudness first, the search aims from it; measured while
    // the plug-in's instances load.
    Report report;
    LoudnessMeter inputMeter;
    auto goal = deliveryGoal (options, settings);
    // A refusal stops with exit 2; a warning is printed and the render goes on.
    if (const auto refusal = listenSwitchRefusal (goal, settings); refusal.isNotEmpty())
        return failWith (console, refusal, usageError);
    if (const auto warning = listenSwitchWarning (goal, settings); warning.isNotEmpty())
        console.err ("orvo-render: warning: " + warning + "\n");
    // Overs of the true-peak limit, or of full scale without one.
    const auto oversLevel = goal.maxTruePeakDb.value_or (0.0);
    inputMeter.countOvers (oversLevel);
    // framesHeld, measured and measureError are written by the measuring thread and read only
    // after the join below.
    juce::int64 framesHeld = 0;
    bool measured = false;
    juce::String measureError;
    const auto channels = input->getNumChannels();
    const auto rate = input->getSampleRate();
    const auto searching = goal.targetLufs || goal.maxTruePeakDb;
    // A negative length from the header counts as 0 frames, for the job count and the progress
    // total.
    const auto headerFrames = juce::jmax ((juce::int64) 0, input->getLengthInSamples());
    // More than one instance only when there is a search to run or renders to share them with;
    // otherwise one.
    const auto instances =
        searching || shared != nullptr ? usefulJobs (jobsFor (options), (double) headerFrames / rate, 1) : 1;
    // A shared analysis that already holds a pool was filled by an earlier render of this input,
    // so neither measuring nor loading is done again.
    const auto reuse = shared != nullptr && shared->pool != nullptr;
    JobProgress progress (console.progressFor ((double) headerFrames / rate));
    progress.begin ("analysing",
                    (double) headerFrames * analysisUnitsPerFrame,
                    expectedDeliveryUnits (goal, { trackFromFile (options.input, *input, headerFrames) }, instances));
    // Measures the input while the pool loads on this thread; it captures by reference, so nothing
    // it writes may be read before the join. When reusing, it returns at once.
    std::thread measuring (
        [&]
        {
            if (reuse)
                return;
            measured =
                measureSource (*input,
                               inputMeter,
                               framesHeld,
                               measureError,
                               [&] (juce::int64 frames) { progress.update ((double) frames * analysisUnitsPerFrame); });
        });
    // The load reports into error and the thread into measureError, so the two never write the
    // same string.
    auto ownPool = reuse ? nullptr : PluginPool::load (options.bundle, instances, error);
    measuring.join();
    // A failed measurement is reported before a failed load, since both are known only after the
    // join.
    if (! reuse && ! measured)
        return failWith (console, measureError, failure);
    if (! reuse && ownPool == nullptr)
        return failWith (console, error, failure);
    report.input = reuse ? shared->input : inputMeter.measurement();
    if (reuse)
        framesHeld = shared->framesHeld;
    // The first render to use a shared analysis hands over its pool and what it learned of the
    // input; ownPool is empty after the move, so the pool is taken from shared below.
    if (shared != nullptr && ! reuse)
    {
        shared->pool = std::move (ownPool);
        shared->input = report.input;
        shared->framesHeld = framesHeld;
        shared->truncated = input->isTruncated();
        shared->truncation = input->describeTruncation();
        shared->nonfinite = input->describeNonfinite();
    }
    // With a shared analysis the first render's findings are used, as a reusing render never read
    // this input through.
    const auto nonfinite = shared != nullptr ? shared->nonfinite : input->describeNonfinite();
    if (nonfinite.isNotEmpty() && ! options.nonfiniteAsSilence)
        return failWith (console, nonfiniteRefusal (nonfinite, options), failure);
    if (nonfinite.isNotEmpty())
        console.err ("orvo-render: warning: " + nonfiniteRefusal (nonfinite, options) + "\n");
    auto* pool = shared != nullptr ? shared->pool.get() : ownPool.get();
    // The search gets the input's highest true peak to aim from.
    goal.inputPeakDb = highestOf (report.input.truePeakDb);
    // A FLAC stream shows that it stops short only once it has been read.
    // What is there is rendered either way; only an explicit
    // --allow-truncated makes that a success.
    const auto truncated = shared != nullptr ? shared->truncated : input->isTruncated();
    // E.g. without --allow-truncated the line reads "orvo-render: <what is missing>; rendering
    // what is there and ending with an error (…)"; with it the same line begins "warning: " and
    // has no error ending.
    const auto truncationFails = truncated && ! options.allowTruncated;
    if (truncated)
        console.err (
            "orvo-render: " + juce::String (truncationFails ? "" : "warning: ")
            + (shared != nullptr ? shared->truncation : input->describeTruncation()) + "; rendering what is there"
            + (truncationFails ? " and ending with an error (give --allow-truncated to accept it)" : "") + "\n");

    // From the frames actually read, not the header's length.
    const auto inputSeconds = (double) framesHeld / rate;
    fillPluginIdentity (report, pool->first(), options.bundle);
    report.inputPath = options.input.getFullPathName();
    report.outputPath = options.output.getFullPathName();
    report.sampleRate = rate;
    report.outputSampleRate = outputRateOf (format, rate);
    report.channels = channels;
    report.settings = describeSettings (settings);
    report.userTrimDb = options.trimDb;
    noteProfile (options, report);
    report.targetLufs = goal.targetLufs;
    // A target was asked for but the input's integrated loudness came out not finite, so there is
    // nothing to aim from.
    if (goal.targetLufs && ! std::isfinite (report.input.integratedLufs))
    {
        const auto words = unmeasurableInput (options.input, inputSeconds);
        if (! thresholdGiven (options))
        {
            // Without a threshold only the JSON report is written, marked not written with the
            // reason, and the run exits 3.
            report.written = false;
            report.notWrittenReason = words;
            writeJsonReport (options, report, console);
            return failWith (console,
                             words + "; nothing written. Give a threshold (--set threshold=…) to render it anyway.",
                             notReached);
        }
        console.err ("orvo-render: " + words + "; rendering with the threshold given instead.\n");
        // With a threshold the target is dropped and the render goes on with the given settings.
        goal.targetLufs.reset();
        report.targetUnmeasurable = true;
    }

    // The track is sized by framesHeld, the frames read, so a truncated input renders what is
    // there.
    const std::vector<TrackInput> tracks{ trackFromFile (options.input, *input, framesHeld) };
    Delivery delivery (*pool, settings, tracks, goal);
    PendingOutputs outputs (*pool, delivery, tracks, { options.output }, { format }, options.blockSize);
    OrvoAudioProcessor companion;
    outputs.setCompanion (&companion);
    outputs.countOvers (oversLevel);
    outputs.checkCodecs (goal.codecChecks, options.previewFolder);
    outputs.setTags ({ tags });
    // Folders are created only after every check and the pool load have passed, so a refused run
    // leaves none behind.
    if (! plan.createFolders (error))
        return failWith (console, error, failure);

    DeliveryOutcome outcome;
    if (! delivery.run (outputs.function(), progress, outcome, error))
        return failWith (console, error, failure);

    // An unmeasurable target never counts as met: such a render writes its file yet exits with
    // notReached (3).
    const auto met = outcome.targetMet && outcome.peakMet && ! report.targetUnmeasurable;
    // The file is kept when the goal is met, when --closest asks for the nearest result, or when
    // the target was dropped as unmeasurable.
    const auto write = met || options.closest || report.targetUnmeasurable;
    delivery.stateFor (outcome.setting); // the settings as rendered, the search's threshold and ceiling in them
    report.settings = describeSettings (settings);
    report.outputFormat = describe (format);
    report.seconds = outputs.levels->seconds();
    report.blockSize = options.blockSize;
    report.latency = outputs.latency;
    report.feed = outputs.trace;
    fillDelivery (report, goal, outcome, write);
    report.output = outcome.tracks.front().measured;

    // When the output is not kept, only the JSON report is written, with no saved state or
    // pictures.
    if (write)
    {
        if (! outputs.keep (error))
            return failWith (console, error, failure);
        // The extras describe the written file only.
        pool->first().setPluginState (delivery.stateFor (outcome.setting));
        if (! writeExtras (options, report, *outputs.levels, pool->first(), companion, console))
            return failure;
    }
    else if (! writeJsonReport (options, report, console))
        return failure;
    progress.finish();
    console.out (formatReport (report));
    if (! met && outcome.shortfall.isNotEmpty())
        console.err ("orvo-render: " + outcome.shortfall + "\n");
    // Not reaching the goal (3) takes precedence over a truncation failure (1), which in turn
    // replaces success.
    if (! met)
        return notReached;
    return truncationFails ? failure : success;
}

int runInfo (const juce::File& bundle, Console& console)
{
    juce::String text, error;
    if (! describeHostView (bundle, text, error))
        return failWith (console, error, failure);
    console.out (text);
    return success;
}

int runMakeDemo (const RenderOptions& options, Console& console)
{
    const auto& file = options.output;
    // Defaults apply when --seconds or --rate were not given; the rate is checked before anything
    // is written.
    const auto seconds = options.demoSeconds.value_or (demoSeconds);
    const auto rate = options.rate.value_or (demoSampleRate);
    juce::String error;
    if (error = checkSampleRate (rate); error.isNotEmpty())
        return failWith (console, error, usageError);
    const auto container = fileFormatOf (file);
    if (! container)
        return failWith (console,
                         "cannot write a demo to " + file.getFullPathName()
                             + ": name it .wav, .flac or .aiff, the formats it is written in",
                         usageError);
    // A demo has no input, so replacing an input is never allowed here.
    FilePlan plan ({ options.overwrite, false });
    plan.addOutput (file, "--make-demo");
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return failWith (console, problem, failure);
    OutputFormat format;
    format.file = *container;
    if (! writeDemo (file, format, rate, seconds, error))
        return failWith (console, error, failure);
    console.out ("Wrote a " + juce::String (seconds, 1) + " s demo to " + file.getFullPathName() + "\n");
    return success;
}

// Always succeeds: an unreadable bundle is reported as a line of the text, not as a failure.
int runVersion (const juce::File& bundle, Console& console)
{
    juce::String text = "orvo-render " ORVO_VERSION_STRING "\n";
    FactoryInfo factory;
    juce::String error;
    if (! readFactory (bundle, factory, error))
        text << "plug-in: none readable at " << bundle.getFullPathName() << " (" << error << ")\n";
    else
        for (const auto& c : factory.classes)
            if (c.category == "Audio Module Class")
                text << c.name << " " << (c.hasInfo2 ? c.version : juce::String ("(version not published)"))
                     << ", VST3 bundle " << bundle.getFullPathName() << "\n";
    console.out (text);
    return success;
}

int runCommandLine (const juce::StringArray& args, const juce::File& defaultBundle, Console& console)
{
    // No arguments at all prints the usage lines and exits 2.
    if (args.isEmpty())
    {
        console.err (synopsis() + "see orvo-render --help\n");
        return usageError;
    }
    // Help wins over anything else on the line, so that it is always there.
    for (const auto& arg : args)
    {
        // Arguments after "--" are file names, so `-- --help` does not ask for help.
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
        {
            console.out (wrapToWidth (helpText(), helpWidth()));
            return success;
        }
    }

    // Render is the default when the first argument names no command.
    const Command* command = &commands[0];
    auto rest = args;
    for (const auto& c : commands)
    {
        const juce::String word (c.word);
        // A word command must be the first argument and is removed from what is parsed.
        if (! word.startsWith ("-") && rest[0] == word)
        {
            command = &c;
            rest.remove (0);
            break;
        }
        // An option that names its command (--make-demo FILE) may stand anywhere.
        if (word.startsWith ("-") && command == &commands[0] && rest[0] != "render")
            for (const auto& arg : rest)
                if (arg == word || arg.startsWith (word + "="))
                    command = &c;
    }

    RenderOptions options;
    options.bundle = defaultBundle;
    juce::StringArray positional;
    juce::String error;
    const juce::String name = command->bit == renderCommand ? "render" : command->word;
    if (! parseCommandLine (rest, command->bit, name, options, positional, error))
        return usageFailure (console, error);
    // Kept after parsing, without the command's word, so a batch can hand the same words to its
    // workers.
    options.commandLine = rest;
    // --version is honoured only once parsing succeeded, so bad options still exit 2 first.
    if (options.version)
        return runVersion (options.bundle, console);
    return command->run (options, positional, console);
}
} // namespace render
