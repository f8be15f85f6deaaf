/*
 * Measures each input's loudness and true peak. When a loudness target or a true-peak limit is
 * set, it also runs the delivery search a render would, writing no audio. Inputs go one at a time:
 * each is opened, measured through measureSource, tried through tryRender when needed, printed,
 * and stripped by dropCurves before the next. A file that cannot be read is reported in its place
 * while the rest still run. The exit code puts failure before a missed target before success, and
 * --json gets every analysis at the end.
 */
#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/OptionTable.h"
#include "tools/render/cli/Profiles.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/report/AnalysisReport.h"
#include "tools/render/report/SettingsFigures.h"

#include <algorithm>

namespace render
{
namespace
{
int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render analyze: " + message + "\n");
    return code;
}

// "24-bit WAV": the input's own format.
juce::String formatOf (const AudioFileSource& source)
{
    OutputFormat format;
    format.file = source.getFileFormat();
    format.word = source.getWordLength();
    // describe's text cut at its first comma, leaving only the word length and file type.
    return describe (format).upToFirstOccurrenceOf (",", false, false);
}

// Only the figures stay once a file is printed: its curves go, so that the
// memory of a long list of files does not grow with their lengths.
void dropCurves (Analysis& a)
{
    // The input's curve is cleared first, since it exists whether or not a render was tried.
    a.input.shortTermLufs = {};
    if (! a.render)
        return;
    auto& feed = a.render->feed;
    // Each trace shrinks to one value, the smallest it held; an empty trace stays empty.
    const auto keepLargest = [] (std::vector<float>& trace)
    {
        if (! trace.empty())
            trace = { *std::min_element (trace.begin(), trace.end()) };
    };
    keepLargest (feed.limiterDb);
    keepLargest (feed.clipperDb);
    a.render->input.shortTermLufs = {};
    a.render->output.shortTermLufs = {};
}

// What a render of one input would do: the search and the final render run,
// measured as a file would be (the word length and dither the render would
// write) but written nowhere.
bool tryRender (const RenderOptions& options,
                PluginSettings& settings,
                DeliveryGoal goal,
                PluginPool& pool,
                const juce::File& file,
                const AudioFileSource& source,
                juce::int64 frames,
                Analysis& analysis,
                JobProgress& progress,
                juce::String& error)
{
    // goal comes by value, so this file's input peak is set in a copy only.
    goal.inputPeakDb = highestOf (analysis.input.truePeakDb);
    auto request = options.outputFormat;
    // The file type is forced to the input's own, as a render would keep it.
    request.file = source.getFileFormat();
    // The figures are those of the master a render would write, at its rate.
    if (options.rate && *options.rate != source.getSampleRate())
        request.sampleRate = options.rate;
    // Falls back to a default OutputFormat when the request does not resolve.
    const auto format = resolveOutputFormat (request, {}, source.getWordLength()).value_or (OutputFormat{});
    const std::vector<TrackInput> tracks{ trackFromFile (file, source, frames) };
    Delivery delivery (pool, settings, tracks, goal);
    // One output with an empty File: the audio is measured as written but goes to no path.
    PendingOutputs outputs (pool, delivery, tracks, { juce::File() }, { format }, options.blockSize);
    outputs.countOvers (goal.maxTruePeakDb.value_or (0.0));
    outputs.checkCodecs (goal.codecChecks, {}); // decoded as a render's would be, and kept nowhere
    DeliveryOutcome outcome;
    if (! delivery.run (outputs.function(), progress, outcome, error))
        return false;

    Report r;
    fillPluginIdentity (r, pool.first(), options.bundle);
    delivery.stateFor (outcome.setting);
    r.settings = describeSettings (settings);
    r.targetLufs = goal.targetLufs;
    r.userTrimDb = options.trimDb;
    noteProfile (options, r);
    // false: an analysis never counts its audio as written.
    fillDelivery (r, goal, outcome, false);
    r.sampleRate = analysis.sampleRate;
    r.outputSampleRate = format.sampleRate;
    r.input = analysis.input;
    // There is one track, so front holds its result.
    r.output = outcome.tracks.front().measured;
    r.feed = outcome.tracks.front().readings;
    analysis.render = r;
    return true;
}
} // namespace

int runAnalyze (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    if (positional.isEmpty())
        return fail (console, "expected at least one IN\nsee orvo-render --help", usageError);

    // Nothing is written but the JSON; the inputs are checked like any command's.
    FilePlan plan ({ options.overwrite, false });
    std::vector<juce::File> inputs;
    // An input that cannot be read is reported in its turn; the others are still analysed.
    std::vector<juce::String> unreadable;
    juce::String error;
    for (const auto& name : positional)
    {
        juce::File file;
        if (! fileArgument ("IN", name, file, error))
            return fail (console, error + "\nsee orvo-render --help", usageError);
        // Each input is checked alone first. One that fails is kept in unreadable and left out of
        // the joint plan, rather than failing the whole command.
        FilePlan alone;
        alone.addInput (file);
        const auto problem = alone.check();
        if (problem.isEmpty())
            plan.addInput (file);
        inputs.push_back (file);
        // unreadable runs parallel to inputs, with an empty entry for a good input.
        unreadable.push_back (problem);
    }
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    if (options.jsonFile != juce::File())
        plan.addOutput (options.jsonFile, "--json");
    // The joint check covers the good inputs with --state and --json; a problem here stops the
    // command before anything is read.
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    PluginSettings settings;
    if (! loadSettings (options, settings, console))
        return usageError;
    const auto goal = deliveryGoal (options, settings);
    if (const auto refusal = listenSwitchRefusal (goal, settings); refusal.isNotEmpty())
        return fail (console, refusal, usageError);
    // A render is tried only when a target or a limit is given; otherwise the command only
    // measures.
    const auto rendering = goal.targetLufs || goal.maxTruePeakDb;
    // Loaded on the first file that needs a render, so a run where no file reaches tryRender never
    // loads the plugin.
    std::unique_ptr<PluginPool> pool;

    std::vector<Analysis> analyses;
    bool anyFailed = false, anyShort = false;
    for (size_t index = 0; index < inputs.size(); ++index)
    {
        const auto& file = inputs[index];
        Analysis a;
        a.inputPath = file.getFullPathName();
        // Each path through the loop ends in done exactly once. It sets the error, prints with a
        // blank line between files, drops the curves and stores the analysis.
        const auto done = [&] (const juce::String& problem)
        {
            a.error = problem;
            anyFailed = anyFailed || problem.isNotEmpty();
            console.out ((analyses.empty() ? "" : "\n") + formatAnalysis (a));
            dropCurves (a);
            analyses.push_back (std::move (a));
        };

        if (unreadable[index].isNotEmpty())
        {
            done (unreadable[index]);
            continue;
        }
        auto source = AudioFileSource::open (file, error);
        if (source == nullptr)
        {
            done (error);
            continue;
        }
        if (error = checkSampleRate (source->getSampleRate()); error.isNotEmpty())
        {
            done (error);
            continue;
        }
        // A negative header length counts as 0 frames.
        const auto headerFrames = juce::jmax ((juce::int64) 0, source->getLengthInSamples());
        JobProgress progress (console.progressFor ((double) headerFrames / source->getSampleRate()));
        progress.begin (
            "analysing",
            (double) headerFrames * analysisUnitsPerFrame,
            rendering ? expectedDeliveryUnits (goal, { trackFromFile (file, *source, headerFrames) }, jobsFor (options))
                      : 0.0);
        LoudnessMeter meter;
        // Overs are counted against the true-peak limit, or against 0 dBFS without one.
        meter.countOvers (goal.maxTruePeakDb.value_or (0.0));
        juce::int64 frames = 0;
        if (! measureSource (*source,
                             meter,
                             frames,
                             error,
                             [&] (juce::int64 f) { progress.update ((double) f * analysisUnitsPerFrame); }))
        {
            done (error);
            continue;
        }
        // A damaged file's figures would pass for the whole file's.
        if (source->isTruncated() && ! options.allowTruncated)
        {
            done (source->describeTruncation() + "; give --allow-truncated to analyse what is there");
            continue;
        }
        // Nonfinite samples fail the file unless --nonfinite-as-silence is given.
        if (source->getNonfiniteSamples() > 0 && ! options.nonfiniteAsSilence)
        {
            done (nonfiniteRefusal (source->describeNonfinite(), options));
            continue;
        }
        a.format = formatOf (*source);
        a.sampleRate = source->getSampleRate();
        a.channels = source->getNumChannels();
        a.seconds = (double) frames / a.sampleRate;
        a.input = meter.measurement();

        // With a target but no finite integrated loudness, no render is tried. The file gets a
        // note and the run ends in notReached at best.
        if (rendering && goal.targetLufs && ! std::isfinite (a.input.integratedLufs))
        {
            a.targetNote = unmeasurableInput (file, a.seconds);
            anyShort = true;
        }
        else if (rendering)
        {
            if (pool == nullptr)
                pool = PluginPool::load (options.bundle, jobsFor (options), error);
            if (pool == nullptr
                || ! tryRender (options, settings, goal, *pool, file, *source, frames, a, progress, error))
            {
                done (error);
                continue;
            }
            // A render that missed either the target or the peak makes the run notReached, unless
            // another file failed.
            anyShort = anyShort || ! (a.render->targetMet && a.render->peakMet);
        }
        progress.finish();
        done ({});
    }

    if (options.jsonFile != juce::File())
    {
        const auto json = analysesAsJson (analyses);
        if (! writeFileAtomically (options.jsonFile,
                                   juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error, failure);
    }
    // Failure wins over a missed target: one unreadable file and one missed target give failure.
    return anyFailed ? failure : anyShort ? notReached : success;
}
} // namespace render
