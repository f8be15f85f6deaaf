/*
 * Helpers shared by the render commands. They turn RenderOptions and the plug-in's settings into a
 * DeliveryGoal and register --preview encodes in a FilePlan. They produce refusal and warning
 * texts for oversized outputs, the Delta and Bypass switches and unmeasurable inputs. Others
 * choose how many parallel jobs to run and copy the plug-in's identity and a delivery's outcome
 * into a Report. The functions keep no state between calls.
 */
#include "tools/render/cli/DeliveryCommand.h"

#include "tools/render/delivery/Advice.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/io/RateConverter.h"

#include "engine/Parameters.h"

namespace render
{
namespace
{
// BS.1770 gating needs one 400 ms block of sound.
constexpr double shortestMeasurableSeconds = 0.4;

// Infinite values are spelled "inf" or "-inf" rather than passed to juce::String.
juce::String fixed (double value, int decimals = 1)
{
    if (! std::isfinite (value))
        return value < 0 ? "-inf" : "inf";
    return juce::String (value, decimals);
}

} // namespace

DeliveryGoal deliveryGoal (const RenderOptions& options, const PluginSettings& settings)
{
    DeliveryGoal goal;
    goal.targetLufs = options.targetLufs;
    goal.trimDb = options.trimDb;
    goal.blockSize = options.blockSize;
    goal.maxTruePeakDb = options.maxTruePeakDb;
    goal.codecChecks = checkedCodecs (options);
    // With no explicit true-peak limit, the plug-in's ceiling becomes the limit whenever a
    // loudness target, 16-bit output or any codec check is asked for. Otherwise the goal carries
    // no peak limit.
    if (! goal.maxTruePeakDb
        && (options.targetLufs || options.outputFormat.word == WordLength::int16 || ! goal.codecChecks.empty()))
        goal.maxTruePeakDb = settings.get (ParamIds::ceiling);
    return goal;
}

std::vector<LossyCodec> checkedCodecs (const RenderOptions& options)
{
    // A preview of nothing would be no preview: it checks every codec.
    if (options.codecChecks.empty() && options.previewFolder != juce::File())
        return allLossyCodecs();
    return options.codecChecks;
}

void addPreviews (FilePlan& plan, const RenderOptions& options, const std::vector<juce::File>& outputs)
{
    if (options.previewFolder == juce::File())
        return;
    plan.addOutputFolder (options.previewFolder, "--preview");
    // One planned preview per output and checked codec, so 2 outputs and 3 codecs register 6
    // files.
    for (const auto& output : outputs)
        for (const auto codec : checkedCodecs (options))
            plan.addOutput (PendingOutputs::previewFile (options.previewFolder, output, codec), "--preview");
}

juce::String plannedSizeRefusal (const juce::File& output, const OutputFormat& format, const AudioFileSource& input)
{
    // Sizes the master by its frame count at the output rate. A negative header length counts as
    // 0, so a resampled file is judged by its converted length, not the input's.
    const auto rate = outputRateOf (format, input.getSampleRate());
    const auto frames =
        convertedLength (juce::jmax ((juce::int64) 0, input.getLengthInSamples()), input.getSampleRate(), rate);
    return sizeRefusal (output, format, input.getNumChannels(), frames);
}

juce::String listenSwitchRefusal (const DeliveryGoal& goal, const PluginSettings& settings)
{
    // Without a target or a peak limit nothing is aimed, so the switches are not refused here.
    if (! goal.targetLufs && ! goal.maxTruePeakDb)
        return {};
    return deltaRefusal (userSettingsOf (settings, goal.trimDb));
}

juce::String listenSwitchWarning (const DeliveryGoal& goal, const PluginSettings& settings)
{
    const auto user = userSettingsOf (settings, goal.trimDb);
    // Delta is reported first. Bypass is only warned about when a loudness target is asked for.
    if (user.delta)
        return "delta is on (--set delta=on): the output holds only what the plug-in takes away, the input minus "
               "the master, not a master";
    if (user.bypass && goal.targetLufs)
        return "bypass is on (--set bypass=on): the plug-in passes the input through untouched, so only a trim "
               "moves the loudness and nothing limits the peaks";
    return {};
}

bool thresholdGiven (const RenderOptions& options)
{
    // A saved state counts as setting the threshold, whatever it holds.
    if (options.stateFile != juce::File())
        return true;
    // An assignment's name is the trimmed text before its first "=", so spaces around the name
    // still match.
    for (const auto& a : options.assignments)
        if (a.upToFirstOccurrenceOf ("=", false, false).trim() == ParamIds::threshold)
            return true;
    return false;
}

juce::String unmeasurableInput (const juce::File& input, double seconds)
{
    auto words = input.getFullPathName() + " has no measurable loudness";
    // Under 0.4 s the input is called too short; longer unmeasurable input is called silent. For
    // example, 0.3 s gives "(0.30 s long; at least 0.4 s of sound is needed)".
    if (seconds < shortestMeasurableSeconds)
        words << " (" << fixed (seconds, 2) << " s long; at least " << fixed (shortestMeasurableSeconds, 1)
              << " s of sound is needed)";
    else
        words << " (it is silent)";
    return words + ", so --target-lufs cannot be aimed";
}

int jobsFor (const RenderOptions& options)
{
    // A jobs value of 0 or less means the default count.
    return options.jobs > 0 ? options.jobs : defaultJobs();
}

int usefulJobs (int requested, double seconds, int tracks)
{
    // The result lies between 1 and requested and never exceeds the larger of tracks and pieces.
    // For example, 8 requested for one track that splits into 3 pieces gives 3.
    const auto pieces = (int) std::ceil (seconds / minPieceSeconds);
    return juce::jlimit (1, requested, juce::jmax (tracks, pieces));
}

void fillPluginIdentity (Report& report, const HostedPlugin& hosted, const juce::File& bundle)
{
    const auto& d = hosted.description();
    report.pluginName = d.name;
    report.pluginVendor = d.manufacturerName;
    report.pluginVersion = d.version;
    report.bundlePath = bundle.getFullPathName();
}

void fillDelivery (Report& report, const DeliveryGoal& goal, const DeliveryOutcome& outcome, bool written)
{
    report.search = outcome.search;
    report.trimDb = outcome.setting.trimDb;
    report.thresholdDb = outcome.setting.thresholdDb;
    report.ceilingDb = outcome.setting.ceilingDb;
    report.ceilingAskedDb = outcome.ceilingAskedDb;
    report.maxTruePeakDb = goal.maxTruePeakDb;
    report.ebur128PeakDb = outcome.ebur128PeakDb;
    report.ownPeakDb = outcome.ownPeakDb;
    report.targetMet = outcome.targetMet;
    report.peakMet = outcome.peakMet;
    report.shortfall = outcome.shortfall;
    // An unwritten output always carries a reason: the shortfall text, or a general one when the
    // shortfall is empty.
    if (! written)
        report.notWrittenReason =
            outcome.shortfall.isNotEmpty() ? outcome.shortfall : juce::String ("the target or the limit was not met");
    report.estimatePasses = outcome.estimatePasses;
    report.finalRenders = outcome.finalRenders;
    report.written = written;
    report.codecs = outcome.codecs;
}
} // namespace render
