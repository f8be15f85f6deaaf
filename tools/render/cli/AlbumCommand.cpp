/*
 * Masters several inputs as one album into OUTDIR, with one output per input named after it, all
 * delivered by a single Delivery run over every track towards one goal. runAlbum keeps a strict
 * order. Every path is checked through a FilePlan before audio is read. Each input is opened once
 * for its header and output plan and closed, then opened again to be measured. Only after that are
 * the plugin pool loaded, the folders made and the render run through PendingOutputs. The album
 * report goes to the console and, with --json, to a file.
 */
#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/MasterTags.h"
#include "tools/render/cli/OptionTable.h"
#include "tools/render/cli/Profiles.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/Dither.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/report/AlbumReport.h"

#include "engine/Parameters.h"

namespace render
{
namespace
{
// One album track, filled in two passes: output, format, tags and planned in the header pass, and
// before in the measuring pass. before is shared so that the DeliveredTrack given to albumLoudness
// and the report read one meter.
struct AlbumTrack
{
    juce::File input, output;
    std::unique_ptr<AudioFileSource> source; // open only while it is read
    TrackInput planned;                      // from the header
    OutputFormat format;
    Tags tags;
    std::shared_ptr<LoudnessMeter> before = std::make_shared<LoudnessMeter>();
};

// Any format other than FLAC or AIFF gets ".wav".
juce::String extensionOf (FileFormat format)
{
    return format == FileFormat::flac ? ".flac" : format == FileFormat::aiff ? ".aiff" : ".wav";
}

// Prints the message under the command's name and hands back the exit code, so every early return
// is one statement.
int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render album: " + message + "\n");
    return code;
}
} // namespace

int runAlbum (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    juce::String error;
    if (positional.size() < 2)
        return fail (console, "expected OUTDIR and at least one IN\nsee orvo-render --help", usageError);

    // Every file is checked before any is read, and OUTDIR made only when the render starts.
    FilePlan plan ({ options.overwrite, options.overwriteInput });
    const auto outDir = fileAsTyped (positional[0]);
    plan.addOutputFolder (outDir);
    // One track per word after OUTDIR; the size check above guarantees at least one.
    std::vector<AlbumTrack> tracks ((size_t) positional.size() - 1);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        if (! fileArgument ("IN", positional[(int) i + 1], tracks[i].input, error))
            return fail (console, error, usageError);
        plan.addInput (tracks[i].input);
    }
    // The state file is planned as an input too, so it is checked with the others.
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    // A first check on OUTDIR and the inputs alone, before any file is opened; outputs join the
    // plan once their names are known and are checked again below.
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    PluginSettings settings;
    // The state file is loaded first and the assignments applied after it, in the order given.
    if (options.stateFile != juce::File() && ! settings.loadStateFile (options.stateFile, error))
        return fail (console, error, usageError);
    for (const auto& assignment : options.assignments)
        if (! settings.apply (assignment, error))
            return fail (console, error, usageError);
    auto goal = deliveryGoal (options, settings);
    if (const auto refusal = listenSwitchRefusal (goal, settings); refusal.isNotEmpty())
        return fail (console, refusal, usageError);
    if (const auto warning = listenSwitchWarning (goal, settings); warning.isNotEmpty())
        console.err ("orvo-render album: warning: " + warning + "\n");
    // Overs of the true-peak limit, or of full scale without one.
    const auto oversLevel = goal.maxTruePeakDb.value_or (0.0);

    // Header pass: each track is opened, checked and planned, then closed before the next is
    // opened.
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& t = tracks[i];
        t.source = AudioFileSource::open (t.input, error);
        if (t.source == nullptr)
            return fail (console, error, failure);
        // Truncation is refused here already, before the measuring pass, unless --allow-truncated
        // is given.
        if (t.source->isTruncated() && ! options.allowTruncated)
            return fail (console,
                         t.source->describeTruncation() + "; give --allow-truncated to render what is there",
                         failure);
        if (error = checkSampleRate (t.source->getSampleRate()); error.isNotEmpty())
            return fail (console, t.input.getFullPathName() + ": " + error, failure);

        // A file type given in --output-format wins. Otherwise each track keeps its input's type,
        // so mixed inputs give mixed outputs.
        const auto fileFormat = options.outputFormat.file ? *options.outputFormat.file : t.source->getFileFormat();
        // The output is named after the input's base name, so two inputs with one base name in
        // different folders give one output path. Both are added to the plan checked below.
        t.output = outDir.getChildFile (t.input.getFileNameWithoutExtension() + extensionOf (fileFormat));
        // A copy of the options carrying this track's output, so chooseOutputFormat sees the name
        // a single render would.
        auto named = options;
        named.output = t.output;
        t.format = chooseOutputFormat (named, *t.source);
        if (error = checkOutputFormat (t.format); error.isNotEmpty())
            return fail (console, error, usageError);
        if (! tagsForMaster (options, t.input, t.format.file, t.tags, console, error))
            return fail (console, error, failure);
        // Dither is checked at the output's rate, which may differ from the input's.
        if (error = checkDither (t.format, outputRateOf (t.format, t.source->getSampleRate())); error.isNotEmpty())
            return fail (console, t.input.getFullPathName() + ": " + error, usageError);
        if (error = plannedSizeRefusal (t.output, t.format, *t.source); error.isNotEmpty())
            return fail (console, error, failure);
        plan.addOutput (t.output, "OUT", (int) i);
        // What the header says, for the progress; the file is opened again to
        // be measured: an album keeps no more files open than it reads at once.
        t.planned = trackFromFile (t.input, *t.source, juce::jmax ((juce::int64) 0, t.source->getLengthInSamples()));
        t.source.reset();
    }
    if (options.jsonFile != juce::File())
        plan.addOutput (options.jsonFile, "--json");
    if (options.saveStateFile != juce::File())
        plan.addOutput (options.saveStateFile, "--save-state");
    std::vector<juce::File> masters;
    for (const auto& t : tracks)
        masters.push_back (t.output);
    // The masters' paths go to addPreviews, so the previews' files join the same plan check.
    addPreviews (plan, options, masters);
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    std::vector<TrackInput> inputs;
    std::vector<DeliveredTrack> before;

    // Every header read: the length of the job is known.
    double headerFrames = 0.0, headerSeconds = 0.0;
    std::vector<TrackInput> planned;
    for (const auto& t : tracks)
    {
        headerFrames += (double) t.planned.length;
        // The track's length in seconds is frames over rate: 8,820,000 frames at 44,100 Hz add 200
        // s.
        headerSeconds += (double) t.planned.length / t.planned.sampleRate;
        planned.push_back (t.planned);
    }
    JobProgress progress (console.progressFor (headerSeconds));
    progress.begin (
        "analysing",
        headerFrames * analysisUnitsPerFrame,
        expectedDeliveryUnits (goal, planned, usefulJobs (jobsFor (options), headerSeconds, (int) tracks.size())));
    double analysed = 0.0;
    // Measuring pass: the files are read one at a time, each closed before the next opens.
    for (auto& t : tracks)
    {
        juce::int64 framesHeld = 0;
        // Overs are counted against the true-peak limit when one is set, and against 0 dBFS
        // otherwise.
        t.before->countOvers (oversLevel);
        t.source = AudioFileSource::open (t.input, error);
        if (t.source == nullptr
            || ! measureSource (*t.source,
                                *t.before,
                                framesHeld,
                                error,
                                [&] (juce::int64 frames)
                                { progress.update ((analysed + (double) frames) * analysisUnitsPerFrame); }))
            return fail (console, error, failure);
        analysed += (double) framesHeld;
        // Truncation is checked again after the full read, not only from what the header showed.
        if (t.source->isTruncated() && ! options.allowTruncated)
            return fail (console,
                         t.source->describeTruncation() + "; give --allow-truncated to render what is there",
                         failure);
        if (const auto found = t.source->describeNonfinite(); found.isNotEmpty())
        {
            // Nonfinite samples stop the album unless --nonfinite-as-silence is given, in which
            // case the same words are printed as a warning.
            if (! options.nonfiniteAsSilence)
                return fail (console, nonfiniteRefusal (found, options), failure);
            console.err ("orvo-render album: warning: " + nonfiniteRefusal (found, options) + "\n");
        }
        // The track's length here is framesHeld, the frames actually read, not the header's count.
        inputs.push_back (trackFromFile (t.input, *t.source, framesHeld));
        t.source.reset();
        t.before->shrink();
        DeliveredTrack measured;
        measured.meter = t.before;
        before.push_back (std::move (measured));
    }
    const auto albumBefore = albumLoudness (before);
    // Starts at minus infinity so that jmax ends on the highest true peak of any track.
    goal.inputPeakDb = -HUGE_VAL;
    for (const auto& t : tracks)
        goal.inputPeakDb = juce::jmax (goal.inputPeakDb, highestOf (t.before->measurement().truePeakDb));

    // An album with no finite loudness (all silence, for instance) cannot be aimed at a target. It
    // ends with notReached before the plugin loads or any folder is made.
    if (goal.targetLufs && ! std::isfinite (albumBefore))
        return fail (console,
                     "the album has no measurable loudness, so --target-lufs cannot be aimed; nothing written",
                     notReached);

    double seconds = 0.0;
    for (const auto& in : inputs)
        seconds += (double) in.length / in.sampleRate;
    // The job count is chosen from the measured seconds and the number of tracks.
    auto pool = PluginPool::load (options.bundle, usefulJobs (jobsFor (options), seconds, (int) inputs.size()), error);
    if (pool == nullptr)
        return fail (console, error, failure);

    std::vector<juce::File> outputs;
    std::vector<OutputFormat> formats;
    for (const auto& t : tracks)
    {
        outputs.push_back (t.output);
        formats.push_back (t.format);
    }
    // Folders are made only now, after every check and the plugin load, so a refused album leaves
    // no OUTDIR behind.
    if (! plan.createFolders (error))
        return fail (console, error, failure);
    Delivery delivery (*pool, settings, inputs, goal);
    // outputs, formats and tags are built in the order of tracks, which is also the order of
    // inputs, so index i names one track throughout.
    PendingOutputs pending (*pool, delivery, inputs, outputs, formats, options.blockSize);
    pending.checkCodecs (goal.codecChecks, options.previewFolder);
    std::vector<Tags> tags;
    for (const auto& t : tracks)
        tags.push_back (t.tags);
    pending.setTags (tags);
    pending.countOvers (oversLevel);
    DeliveryOutcome outcome;
    if (! delivery.run (pending.function(), progress, outcome, error))
        return fail (console, error, failure);

    // met needs both the loudness target and the peak limit.
    const auto met = outcome.targetMet && outcome.peakMet;
    AlbumReport album;
    auto& report = album.shared;
    fillPluginIdentity (report, pool->first(), options.bundle);
    // The state for the chosen setting, which is what --save-state writes below.
    const auto renderedState = delivery.stateFor (outcome.setting); // the settings as rendered
    report.settings = describeSettings (settings);
    report.userTrimDb = options.trimDb;
    noteProfile (options, report);
    report.targetLufs = goal.targetLufs;
    // The last argument is true when the goal was met or --closest was given; report.written, read
    // below, decides what is kept.
    fillDelivery (report, goal, outcome, met || options.closest);
    album.inputLufs = albumBefore;
    album.outputLufs = outcome.lufs;
    album.ebur128PeakDb = outcome.ebur128PeakDb;
    album.ownPeakDb = outcome.ownPeakDb;
    // inputs, outcome.tracks and tracks share one order, so i pairs a track's header, measurement
    // and result.
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        AlbumTrackFigures t;
        t.inputPath = tracks[i].input.getFullPathName();
        t.outputPath = tracks[i].output.getFullPathName();
        t.outputFormat = describe (tracks[i].format);
        t.sampleRate = inputs[i].sampleRate;
        t.channels = inputs[i].channels;
        t.seconds = (double) inputs[i].length / inputs[i].sampleRate;
        t.input = tracks[i].before->measurement();
        t.output = outcome.tracks[i].measured;
        t.ownTruePeakDb = outcome.tracks[i].ownTruePeakDb;
        t.readings = outcome.tracks[i].readings;
        album.tracks.push_back (std::move (t));
    }
    // Outputs are kept and the state saved only when report.written is set.
    if (report.written && ! pending.keep (error))
        return fail (console, error, failure);
    if (report.written && options.saveStateFile != juce::File()
        && ! writeFileAtomically (options.saveStateFile, renderedState, error))
        return fail (console, error, failure);

    // The JSON report is written whether or not any audio was kept.
    if (options.jsonFile != juce::File())
    {
        const auto json = albumReportAsJson (album);
        if (! writeFileAtomically (options.jsonFile,
                                   juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error, failure);
    }
    progress.finish();
    console.out (formatAlbumReport (album));
    if (! met)
        console.err ("orvo-render album: " + outcome.shortfall
                     + (options.closest ? "\n" : " Nothing written; --closest writes the closest files.\n"));
    // success only when the goal was met; a written --closest album still ends in notReached.
    return met ? success : notReached;
}
} // namespace render
