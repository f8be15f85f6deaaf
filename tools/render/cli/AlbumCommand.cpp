#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/OptionTable.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/FilePlan.h"

#include "processor/ParameterIds.h"

namespace render
{
namespace
{
struct AlbumTrack
{
    juce::File input, output;
    std::unique_ptr<AudioFileSource> source;
    OutputFormat format;
    std::shared_ptr<LoudnessMeter> before = std::make_shared<LoudnessMeter>();
};

juce::String extensionOf (FileFormat format)
{
    return format == FileFormat::flac ? ".flac" : format == FileFormat::aiff ? ".aiff" : ".wav";
}

juce::String fixed (double value, int decimals = 1)
{
    if (! std::isfinite (value))
        return value < 0 ? "-inf" : "inf";
    return juce::String (value, decimals);
}

double highest (const std::vector<double>& values)
{
    auto h = -HUGE_VAL;
    for (auto v : values)
        h = juce::jmax (h, v);
    return h;
}

juce::var number (double value)
{
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

juce::String albumReport (const std::vector<AlbumTrack>& tracks,
                          const std::vector<DeliveredTrack>& delivered,
                          double albumBefore,
                          const Report& r,
                          const DeliveryOutcome& outcome)
{
    juce::String text;
    text << "Album   " << (int) tracks.size() << " tracks, one shared setting: trim " << fixed (r.trimDb, 1)
         << " dB, threshold " << fixed (outcome.setting.thresholdDb) << " dB, ceiling " << fixed (r.ceilingDb) << " dB";
    if (r.ceilingDb < r.ceilingAskedDb)
        text << " (lowered from " << fixed (r.ceilingAskedDb) << " dB for the true-peak limit)";
    text << "\n";
    if (r.targetLufs)
        text << "Target  " << fixed (*r.targetLufs)
             << " LUFS for the album: " << (r.targetMet ? "reached" : "NOT REACHED") << "\n";
    if (r.maxTruePeakDb)
        text << "Limit   " << fixed (*r.maxTruePeakDb) << " dBTP in every track: " << (r.peakMet ? "held" : "NOT HELD")
             << "\n";
    text << "\n  " << juce::String ("Track").paddedRight (' ', 30) << "  In LUFS  Out LUFS  TP libebur128  TP own 8x\n";
    for (size_t i = 0; i < tracks.size(); ++i)
        text << "  " << tracks[i].output.getFileName().paddedRight (' ', 30)
             << fixed (tracks[i].before->measurement().integratedLufs).paddedLeft (' ', 9)
             << fixed (delivered[i].measured.integratedLufs).paddedLeft (' ', 10)
             << fixed (highest (delivered[i].measured.truePeakDb), 2).paddedLeft (' ', 14)
             << fixed (delivered[i].ownTruePeakDb, 2).paddedLeft (' ', 11) << "\n";
    text << "  " << juce::String ("Album").paddedRight (' ', 30) << fixed (albumBefore).paddedLeft (' ', 9)
         << fixed (outcome.lufs).paddedLeft (' ', 10) << fixed (outcome.ebur128PeakDb, 2).paddedLeft (' ', 14)
         << fixed (outcome.ownPeakDb, 2).paddedLeft (' ', 11) << "\n";
    if (! r.written)
        text << "\nNothing written.\n";
    return text;
}

juce::String albumJson (const std::vector<AlbumTrack>& tracks,
                        const std::vector<DeliveredTrack>& delivered,
                        double albumBefore,
                        const Report& r,
                        const DeliveryOutcome& outcome)
{
    auto* setting = new juce::DynamicObject();
    setting->setProperty ("trimDb", std::round (r.trimDb * 10.0) / 10.0);
    setting->setProperty ("thresholdDb", std::round (outcome.setting.thresholdDb * 10.0) / 10.0);
    setting->setProperty ("ceilingDb", std::round (r.ceilingDb * 10.0) / 10.0);

    juce::Array<juce::var> list;
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto* t = new juce::DynamicObject();
        t->setProperty ("input", tracks[i].input.getFullPathName());
        t->setProperty ("output", tracks[i].output.getFullPathName());
        t->setProperty ("inputLufs", number (tracks[i].before->measurement().integratedLufs));
        t->setProperty ("outputLufs", number (delivered[i].measured.integratedLufs));
        t->setProperty ("truePeakDbtp", number (highest (delivered[i].measured.truePeakDb)));
        t->setProperty ("ownTruePeakDbtp", number (delivered[i].ownTruePeakDb));
        list.add (t);
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("setting", setting);
    root->setProperty ("targetLufs", r.targetLufs ? juce::var (*r.targetLufs) : juce::var());
    root->setProperty ("targetMet", r.targetMet);
    root->setProperty ("maxTruePeakDbtp", r.maxTruePeakDb ? juce::var (*r.maxTruePeakDb) : juce::var());
    root->setProperty ("truePeakHeld", r.peakMet);
    root->setProperty ("albumInputLufs", number (albumBefore));
    root->setProperty ("albumOutputLufs", number (outcome.lufs));
    root->setProperty ("albumTruePeakDbtp", number (outcome.ebur128PeakDb));
    root->setProperty ("albumOwnTruePeakDbtp", number (outcome.ownPeakDb));
    root->setProperty ("written", r.written);
    root->setProperty ("shortfall", outcome.shortfall);
    root->setProperty ("tracks", list);
    return juce::JSON::toString (juce::var (root));
}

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

    PluginSettings settings;
    for (const auto& assignment : options.assignments)
        if (! settings.apply (assignment, error))
            return fail (console, error, usageError);

    // Every file is checked before any is read, and OUTDIR made only when the render starts.
    FilePlan plan ({ options.overwrite, options.overwriteInput });
    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    plan.addOutputFolder (outDir);
    std::vector<AlbumTrack> tracks ((size_t) positional.size() - 1);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        if (! fileArgument ("IN", positional[(int) i + 1], tracks[i].input, error))
            return fail (console, error, usageError);
        plan.addInput (tracks[i].input);
    }
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& t = tracks[i];
        t.source = AudioFileSource::open (t.input, error);
        if (t.source == nullptr)
            return fail (console, error, failure);
        if (t.source->isTruncated() && ! options.allowTruncated)
            return fail (console,
                         t.source->describeTruncation() + "; give --allow-truncated to render what is there",
                         failure);
        if (error = checkSampleRate (t.source->getSampleRate()); error.isNotEmpty())
            return fail (console, t.input.getFullPathName() + ": " + error, failure);

        const auto fileFormat = options.outputFormat.file ? *options.outputFormat.file : t.source->getFileFormat();
        t.output = outDir.getChildFile (t.input.getFileNameWithoutExtension() + extensionOf (fileFormat));
        auto named = options;
        named.output = t.output;
        t.format = chooseOutputFormat (named, *t.source);
        if (error = checkOutputFormat (t.format); error.isNotEmpty())
            return fail (console, error, usageError);
        plan.addOutput (t.output, "OUT", (int) i);
    }
    if (options.jsonFile != juce::File())
        plan.addOutput (options.jsonFile, "--json");
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);

    std::vector<TrackInput> inputs;
    std::vector<DeliveredTrack> before;
    for (auto& t : tracks)
    {
        juce::int64 framesHeld = 0;
        if (! measureSource (*t.source, *t.before, framesHeld, error))
            return fail (console, error, failure);
        if (t.source->isTruncated() && ! options.allowTruncated)
            return fail (console,
                         t.source->describeTruncation() + "; give --allow-truncated to render what is there",
                         failure);
        inputs.push_back (trackFromFile (t.input, *t.source, framesHeld));
        DeliveredTrack measured;
        measured.meter = t.before;
        before.push_back (std::move (measured));
    }
    const auto albumBefore = albumLoudness (before);

    const auto goal = deliveryGoal (options, settings);
    if (goal.targetLufs && ! std::isfinite (albumBefore))
        return fail (console,
                     "the album has no measurable loudness, so --target-lufs cannot be aimed; nothing written",
                     notReached);

    double seconds = 0.0;
    for (const auto& in : inputs)
        seconds += (double) in.length / in.sampleRate;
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
    if (! plan.createFolders (error))
        return fail (console, error, failure);
    Delivery delivery (*pool, settings, inputs, goal);
    PendingOutputs pending (*pool, delivery, inputs, outputs, formats, options.blockSize);
    DeliveryOutcome outcome;
    if (! delivery.run (pending.function(), console.progress, outcome, error))
        return fail (console, error, failure);
    if (console.progress)
        console.progress (-1.0);

    const auto met = outcome.targetMet && outcome.peakMet;
    Report report;
    report.targetLufs = goal.targetLufs;
    fillDelivery (report, goal, outcome, met || options.closest);
    if (report.written && ! pending.keep (error))
        return fail (console, error, failure);

    if (options.jsonFile != juce::File())
    {
        const auto json = albumJson (tracks, outcome.tracks, albumBefore, report, outcome);
        if (! writeFileAtomically (options.jsonFile,
                                   juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error, failure);
    }
    console.out (albumReport (tracks, outcome.tracks, albumBefore, report, outcome));
    if (! met)
        console.err ("orvo-render album: " + outcome.shortfall
                     + (options.closest ? "\n" : " Nothing written; --closest writes the closest files.\n"));
    return met ? success : notReached;
}
} // namespace render
