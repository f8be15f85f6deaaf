/*
 * Finds and checks the plug-in setting a delivery needs. Delivery::run alternates two kinds of
 * pass. Estimates cut each track into pieces, each with a pre-roll, render them in parallel on the
 * pool, and gate their loudness together through libebur128. Final renders go through the caller's
 * deliver function; their measured loudness and true peaks, codec decodes included, decide whether
 * to lower the ceiling, add trim or shift the loudness offset and try another round, for at most
 * maxRounds. Progress units for each phase come from the same helpers as the up-front expectation.
 * A setting is applied by writing threshold and ceiling into the shared PluginSettings.
 */
#include "tools/render/delivery/Delivery.h"

#include "tools/render/delivery/Advice.h"

#include "engine/Parameters.h"

#include <ebur128.h>

#include <cmath>
#include <map>

namespace render
{
namespace
{
// Rendered before each piece and thrown away, so that the limiter's envelope
// and release have settled when the measured part begins.
constexpr double prerollSeconds = 5.0;
// Taken off the ceiling beyond the measured excess, so the next render
// lands under the limit rather than on it.
constexpr double peakMarginDb = 0.05;
// Lowered ceilings are snapped to this step and never go below this minimum.
constexpr float lowestCeilingDb = orvo::parameterRow (ParamIds::ceiling).minimum;
constexpr float ceilingStepDb = orvo::parameterRow (ParamIds::ceiling).step;
// The most a limit below the lowest ceiling may turn the input down.
constexpr double largestLimitTrimDb = 40.0;
// Estimate, check, correct: rounds of the whole job before giving up. A
// codec that needs the ceiling well below the limit takes a few.
constexpr int maxRounds = 8;
// Estimates a search usually takes, for the progress bar until it ends.
constexpr int typicalEstimates = 7;

} // namespace

double excessToTakeOff (double excessDb, std::optional<FinalReading> earlier, FinalReading now)
{
    // With no earlier render, or one that does not show both a higher ceiling and a higher peak,
    // no slope can be known.
    if (! earlier || earlier->ceilingDb <= now.ceilingDb || earlier->peakDb <= now.peakDb)
        return excessDb;
    const auto slope = (earlier->peakDb - now.peakDb) / (double) (earlier->ceilingDb - now.ceilingDb);
    return excessDb / juce::jlimit (0.25, 1.0, slope);
}

namespace
{
float lowerCeiling (float ceilingDb, double excessDb)
{
    // With a step of 0.1, a ceiling of -1.0 and an excess of 0.3 give -1.35, which is floored to
    // -1.4. The 1e-6 keeps a value lying a rounding error below a step from dropping a whole step
    // further.
    const auto wanted = (double) ceilingDb - excessDb - peakMarginDb;
    return (float) (std::floor (wanted / ceilingStepDb + 1.0e-6) * ceilingStepDb);
}

// How a true-peak excess is taken off: the ceiling as far as it goes, the
// rest by turning the input down before the plug-in (a limit below the
// lowest ceiling is reached where the limiter no longer needs to act).
struct PeakCorrection
{
    float ceilingDb = 0.0f;
    double trimDb = 0.0; // more trim, <= 0
};

// The trim, in ceiling steps, that takes an excess off with the margin.
double trimFor (double excessDb)
{
    // Rounded up to whole steps and negated: with a step of 0.1, an excess of 0.3 gives 3.5 steps,
    // rounded up to 4, so the trim is -0.4. The -1e-6 stops an exact multiple from taking one step
    // more.
    return -std::ceil ((excessDb + peakMarginDb) / ceilingStepDb - 1.0e-6) * ceilingStepDb;
}

std::optional<PeakCorrection> correctPeaks (float ceilingDb, double excessDb, bool trimAllowed)
{
    const auto wanted = lowerCeiling (ceilingDb, excessDb);
    // The ceiling alone takes the excess off when the lowered value stays within range.
    if (wanted >= lowestCeilingDb)
        return PeakCorrection{ wanted, 0.0 };
    // The excess left after lowering the ceiling from where it is down to its minimum.
    const auto left = excessDb - ((double) ceilingDb - lowestCeilingDb);
    // Nothing can move: the ceiling is already at its minimum and trim is not allowed. When trim
    // is not allowed but the ceiling is above its minimum, the ceiling still drops to the minimum,
    // which corrects only part of the excess.
    if (! trimAllowed && ceilingDb <= lowestCeilingDb)
        return {};
    PeakCorrection c{ lowestCeilingDb, 0.0 };
    if (trimAllowed && left > 0.0)
        c.trimDb = trimFor (left);
    return c;
}

juce::String dB (double value, int decimals = 1)
{
    return juce::String (value, decimals) + " dB";
}

// " of the AAC-LC 256 kb/s decode", for the codecs whose decodes are over the limit.
juce::String codecsOver (const std::vector<CodecOutcome>& codecs, double limitDb)
{
    // Collects the label of every codec whose decode is over the limit; the result is empty when
    // none is, so the caller's sentence reads just "the true peak stays above".
    juce::StringArray over;
    for (const auto& c : codecs)
        if (c.delivered.truePeakDb > limitDb)
            over.add (specOf (c.delivered.codec).label);
    if (over.isEmpty())
        return {};
    return " of the " + over.joinIntoString (", ") + (over.size() == 1 ? " decode" : " decodes");
}
} // namespace

double albumLoudness (const std::vector<DeliveredTrack>& tracks)
{
    // Tracks with no meter are skipped. With no meters at all the call is skipped and the result
    // stays -HUGE_VAL.
    std::vector<ebur128_state*> states;
    for (const auto& t : tracks)
        if (t.meter != nullptr)
            states.push_back (t.meter->state());
    double lufs = -HUGE_VAL;
    if (! states.empty())
        ebur128_loudness_global_multiple (states.data(), states.size(), &lufs);
    return lufs;
}

bool measureSource (AudioSource& source,
                    LoudnessMeter& meter,
                    juce::int64& frames,
                    juce::String& error,
                    const std::function<void (juce::int64)>& progress)
{
    // frames counts what was actually read, not what a header claims. The source is rewound and
    // the meter prepared before any read.
    frames = 0;
    constexpr int blockSize = 8192;
    if (! source.rewind (error) || ! meter.prepare (source.getNumChannels(), source.getSampleRate(), error, true))
        return false;
    juce::AudioBuffer<float> block (source.getNumChannels(), blockSize);
    for (;;)
    {
        const auto n = source.read (block, blockSize);
        // The end of the source is reached when read returns zero or less; finish then decides
        // whether metering succeeded.
        if (n <= 0)
            return meter.finish (error);
        frames += n;
        if (progress)
            progress (frames);
        // A view over the first n frames of the block, so a short last block is metered without
        // stale samples.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), source.getNumChannels(), n);
        if (! meter.write (view, error))
            return false;
    }
}

namespace
{
juce::int64 pieceLength (const TrackInput& track, juce::int64 totalFrames, int instances)
{
    // One instance takes the whole track. With more, the frames of all tracks are split across the
    // instances, plus one, but never below minPieceSeconds at this track's rate: 6,000,000 frames
    // over 4 instances gives 1,500,001.
    return instances == 1 ? track.length
                          : juce::jmax ((juce::int64) (minPieceSeconds * track.sampleRate), totalFrames / instances + 1);
}

juce::int64 totalLength (const std::vector<TrackInput>& tracks)
{
    juce::int64 total = 0;
    for (const auto& t : tracks)
        total += t.length;
    return total;
}
} // namespace

double estimateUnits (const std::vector<TrackInput>& tracks, int instances)
{
    const auto total = totalLength (tracks);
    double frames = 0.0;
    int pieces = 0;
    for (const auto& track : tracks)
    {
        const auto piece = pieceLength (track, total, instances);
        const auto preroll = (juce::int64) (prerollSeconds * track.sampleRate);
        // Each piece adds its own frames plus the pre-roll before it, which is min(start,
        // preroll): the first piece has no audio before it to roll in.
        for (juce::int64 start = 0; start < track.length; start += piece, ++pieces)
            frames += (double) (juce::jmin (piece, track.length - start) + juce::jmin (start, preroll));
    }
    // Divided by the instances, capped at the number of pieces, since only that many can run at
    // once.
    return frames / juce::jlimit (1, juce::jmax (1, pieces), instances);
}

double finalRenderUnits (const std::vector<TrackInput>& tracks, int instances)
{
    // A final render runs one instance per track, so at most tracks.size() share the frames.
    return (double) totalLength (tracks) / juce::jlimit (1, juce::jmax (1, (int) tracks.size()), instances);
}

double expectedDeliveryUnits (const DeliveryGoal& goal, const std::vector<TrackInput>& tracks, int instances)
{
    // Seven estimates are expected with a target, one with only a peak limit, and none otherwise.
    const auto estimates = goal.targetLufs ? typicalEstimates : goal.maxTruePeakDb ? 1 : 0;
    return estimates * estimateUnits (tracks, instances) + finalRenderUnits (tracks, instances);
}

Delivery::Delivery (PluginPool& p, PluginSettings& s, const std::vector<TrackInput>& t, const DeliveryGoal& g)
    : pool (p)
    , settings (s)
    , tracks (t)
    , goal (g)
{
    // tracks is held by reference, so the vector must outlive this Delivery.
    for (const auto& track : tracks)
        totalFrames += track.length;
}

juce::MemoryBlock Delivery::stateFor (const DeliverySetting& setting)
{
    // Errors from set are ignored. The threshold and ceiling stay written into settings after this
    // returns, which is why run reads the user's values before its first estimate.
    juce::String ignored;
    settings.set (ParamIds::threshold, juce::String (setting.thresholdDb, 1), ignored);
    settings.set (ParamIds::ceiling, juce::String (setting.ceilingDb, 1), ignored);
    return settings.state();
}

void Delivery::reportFrames (juce::int64 frames)
{
    // Reports arriving before run has set progress are dropped.
    if (progress != nullptr)
        progress->update ((double) frames * finalUnitsPerFrame);
}

double Delivery::expectedAfter (int estimatesDone, bool searching) const
{
    // While searching, at least one more estimate is assumed even after the typical count has been
    // used up.
    const auto more = searching ? juce::jmax (1, typicalEstimates - estimatesDone) : 0;
    return more * estimateUnits (tracks, pool.size()) + finalRenderUnits (tracks, pool.size());
}

bool Delivery::estimate (const DeliverySetting& setting, bool withPeaks, Estimate& result, juce::String& error)
{
    const auto state = stateFor (setting);
    // Trim is converted to a gain applied to the input before the plug-in, with -1000 dB treated
    // as silence.
    const auto gain = juce::Decibels::decibelsToGain ((float) setting.trimDb, -1000.0f);

    // Pieces about one per job, so every instance has work.
    std::vector<std::unique_ptr<PassTask>> tasks;
    for (const auto& track : tracks)
    {
        const auto rate = track.sampleRate;
        const auto piece = pieceLength (track, totalFrames, pool.size());
        for (juce::int64 start = 0; start < track.length; start += piece)
        {
            auto task = std::make_unique<PassTask>();
            task->track = &track;
            task->start = start;
            task->length = juce::jmin (piece, track.length - start);
            task->preroll = (juce::int64) (prerollSeconds * rate);
            // Every piece renders from the same plug-in state.
            task->state = state;
            task->inputGain = gain;
            task->blockSize = goal.blockSize;
            task->measurePeaks = withPeaks;
            task->metersApart = pool.size() < defaultJobs();
            tasks.push_back (std::move (task));
        }
    }
    std::vector<PassTask*> list;
    double frames = 0.0;
    for (auto& t : tasks)
    {
        list.push_back (t.get());
        // The frames of all tasks, used to scale the pool's frame count to progress units.
        frames += (double) framesOf (*t);
    }

    // estimatesRun counts across rounds; it names the phase and shrinks the expected remainder.
    ++estimatesRun;
    const auto units = estimateUnits (tracks, pool.size());
    const auto unitsPerFrame = frames > 0.0 ? units / frames : 0.0;
    progress->begin ("estimate " + juce::String (estimatesRun), units, expectedAfter (estimatesRun, goal.targetLufs.has_value()));
    const auto ok = pool.run (
        list,
        [this, unitsPerFrame] (juce::int64 f) { progress->update ((double) f * unitsPerFrame); },
        error);
    if (! ok)
        return false;

    std::vector<ebur128_state*> states;
    // Starts at -HUGE_VAL; with withPeaks the highest piece peak becomes the estimate's, and
    // without it the value stays there.
    result.ownPeakDb = -HUGE_VAL;
    for (auto* t : list)
    {
        states.push_back (t->loudness.state());
        if (withPeaks)
            result.ownPeakDb = juce::jmax (result.ownPeakDb, t->ownPeak.peakDb());
    }
    // The pieces are gated together as one programme, giving one loudness for the candidate.
    ebur128_loudness_global_multiple (states.data(), states.size(), &result.lufs);
    return true;
}

bool Delivery::run (const DeliverFunction& deliver,
                    JobProgress& progressModel,
                    DeliveryOutcome& outcome,
                    juce::String& error)
{
    // progress must stay valid while run and reportFrames use it.
    progress = &progressModel;
    const auto finalUnits = finalRenderUnits (tracks, pool.size());
    finalUnitsPerFrame = totalFrames > 0 ? finalUnits / (double) totalFrames : 0.0;
    // Read before any estimate, since stateFor overwrites threshold and ceiling in settings.
    const auto userThreshold = settings.get (ParamIds::threshold);
    outcome.ceilingAskedDb = settings.get (ParamIds::ceiling);
    auto ceiling = outcome.ceilingAskedDb;
    double offset = 0.0; // delivered minus estimated loudness, learnt from the final render
    bool failed = false;
    juce::String limitWords;
    const auto user = userSettingsOf (settings, goal.trimDb);

    // Maps a search step to a trim and threshold through driveAt; a hand trim replaces the
    // search's trim. ceiling is captured by reference, so a lowered ceiling applies to later
    // steps.
    const auto settingAt = [&] (int step)
    {
        const auto drive = driveAt (step);
        return DeliverySetting{ goal.trimDb.value_or (drive.trimDb), drive.thresholdDb, ceiling };
    };

    // Only a reachable answer is kept as a hint.
    std::optional<int> hint; // the last search's answer, close to the next one
    TargetSearchResult earlier;
    // Without a target the loudness is free, so a limit below the lowest
    // ceiling is reached by turning the input down as well.
    const auto limitByTrim = ! goal.targetLufs.has_value();
    // Trim added to meet the peak limit; it builds up across rounds and never goes below -40 dB.
    double limitTrimDb = 0.0;
    // Returns whether anything changed, which decides whether a round is repeated.
    const auto correct = [&] (double excess)
    {
        // Under bypass the ceiling does nothing: only turning the input down lowers the peaks.
        if (user.bypass)
        {
            // Under bypass, trim is the only lever, and it is refused when there is a target or
            // the -40 dB cap is reached.
            if (! limitByTrim || limitTrimDb <= -largestLimitTrimDb)
                return false;
            limitTrimDb = juce::jmax (-largestLimitTrimDb, limitTrimDb + trimFor (excess));
            return true;
        }
        // Trim is offered only without a target and while below the cap.
        const auto c = correctPeaks (ceiling, excess, limitByTrim && limitTrimDb > -largestLimitTrimDb);
        if (c)
        {
            ceiling = c->ceilingDb;
            limitTrimDb = juce::jmax (-largestLimitTrimDb, limitTrimDb + c->trimDb);
        }
        return c.has_value();
    };

    std::optional<FinalReading> lastFinal;
    for (int round = 0; round < maxRounds; ++round)
    {
        // Without a target this is the setting rendered: the user's threshold, any trim and the
        // current ceiling.
        DeliverySetting setting{ goal.trimDb.value_or (0.0) + limitTrimDb, userThreshold, ceiling };
        // Every estimate measures the peaks too when there is a limit: the
        // pass that lands on the target then already says whether it holds.
        const auto withPeaks = goal.maxTruePeakDb.has_value();
        std::map<int, Estimate> estimates;
        Estimate chosen;
        if (goal.targetLufs)
        {
            // The second argument lets the search trim only when the user gave none. Each probe
            // returns its estimated loudness plus offset. Once an estimate fails, failed makes
            // every later probe return NaN without rendering.
            outcome.search = searchDrive (
                *goal.targetLufs,
                ! goal.trimDb.has_value(),
                [&] (int step)
                {
                    Estimate e;
                    ++outcome.estimatePasses;
                    if (failed || ! estimate (settingAt (step), withPeaks, e, error))
                    {
                        failed = true;
                        return std::nan ("");
                    }
                    estimates[step] = e;
                    return e.lufs + offset;
                },
                hint,
                trimUpRoomFor (goal.inputPeakDb));
            if (failed)
                return false;
            // A later search that started from the hint and took at most two renders saw too
            // little of the range, so the loudest and quietest readings of the previous search are
            // kept for the advice.
            if (hint && outcome.search.renders <= 2 && round > 0)
            {
                outcome.search.quietestLufs = earlier.quietestLufs;
                outcome.search.loudestLufs = earlier.loudestLufs;
                outcome.search.loudestThresholdDb = earlier.loudestThresholdDb;
                outcome.search.loudestTrimDb = earlier.loudestTrimDb;
            }
            earlier = outcome.search;
            if (outcome.search.reachable)
                hint = outcome.search.step;
            setting = settingAt (outcome.search.step);
            chosen = estimates[outcome.search.step];
        }
        else if (withPeaks && round == 0)
        {
            ++outcome.estimatePasses;
            if (! estimate (setting, true, chosen, error))
                return false;
        }
        const auto estimated = chosen.lufs;

        // The peaks of the candidate, before paying for a final render.
        if (withPeaks && (goal.targetLufs || round == 0))
        {
            const auto excess = chosen.ownPeakDb - *goal.maxTruePeakDb;
            if (excess > 0.0 && round + 2 < maxRounds && correct (excess))
            {
                if (goal.targetLufs)
                    continue;
                setting.ceilingDb = ceiling;
                setting.trimDb = goal.trimDb.value_or (0.0) + limitTrimDb;
            }
        }

        std::vector<DeliveredTrack> delivered;
        ++outcome.finalRenders;
        progress->begin ("final render", finalUnits);
        if (! deliver (setting, delivered, error))
            return false;
        progress->begin ("checks", 0.0);

        outcome.setting = setting;
        outcome.tracks = delivered;
        // One track gives its own integrated loudness; several are gated together as an album.
        outcome.lufs = delivered.size() == 1 ? delivered.front().measured.integratedLufs : albumLoudness (delivered);
        outcome.ebur128PeakDb = outcome.ownPeakDb = -HUGE_VAL;
        std::vector<std::vector<CodecReading>> codecReadings;
        for (const auto& t : delivered)
        {
            outcome.ebur128PeakDb = juce::jmax (outcome.ebur128PeakDb, t.ebur128TruePeakDb);
            outcome.ownPeakDb = juce::jmax (outcome.ownPeakDb, t.ownTruePeakDb);
            codecReadings.push_back (t.codecs);
        }
        // A decoded encode over the limit counts as the file being over it.
        auto highestPeak = juce::jmax (outcome.ebur128PeakDb, outcome.ownPeakDb);
        const auto codecPeaks = highestPerCodec (codecReadings);
        for (const auto& c : codecPeaks)
            highestPeak = juce::jmax (highestPeak, c.truePeakDb);
        // The limit is HUGE_VAL when none is set, so no decode counts as over it.
        noteCodecReadings (outcome.codecs, codecPeaks, setting.ceilingDb, goal.maxTruePeakDb.value_or (HUGE_VAL));

        // Without a limit the excess is -inf, so peakMet always holds.
        const auto excess = highestPeak - goal.maxTruePeakDb.value_or (HUGE_VAL);
        const FinalReading reading{ setting.ceilingDb, highestPeak };
        outcome.peakMet = excess <= 0.0;
        outcome.targetMet = ! goal.targetLufs || std::abs (outcome.lufs - *goal.targetLufs) <= targetToleranceLu;
        if (outcome.peakMet && outcome.targetMet)
            break;

        bool retry = false;
        // A decode whose peaks follow the ceiling only in part gets the
        // ceiling lowered by what that part asks for.
        if (! outcome.peakMet && correct (excessToTakeOff (excess, lastFinal, reading)))
            retry = true;
        lastFinal = reading;
        // The pieces missed what the whole render does: aim the estimate off by that much.
        if (! outcome.targetMet && goal.targetLufs && outcome.search.reachable)
        {
            // The new offset is the final loudness minus the raw estimate: an estimate of -14.0
            // against a render of -13.6 gives 0.4, so the next search aims its estimates 0.4
            // lower.
            offset += outcome.lufs - (estimated + offset);
            retry = true;
        }
        // With nothing left to change, the last render stands even though it misses a goal.
        if (! retry)
            break;
    }

    // run still returns true when a goal is missed; the reason goes into shortfall. The wording
    // depends on bypass, on a target with the ceiling at its minimum, or otherwise, and trim
    // removes the trailing space.
    if (! outcome.peakMet && user.bypass)
        limitWords << "the true peak" << codecsOver (outcome.codecs, *goal.maxTruePeakDb)
                   << " stays above the limit of " << dB (*goal.maxTruePeakDb, 1)
                   << "TP: bypass is on, so the ceiling cannot act and only turning the input down lowers the "
                   << "peaks, which the target does not allow; turn bypass off (--set bypass=off) or drop the "
                   << "target. ";
    else if (! outcome.peakMet && goal.targetLufs && outcome.setting.ceilingDb <= lowestCeilingDb)
        limitWords << "the true peak" << codecsOver (outcome.codecs, *goal.maxTruePeakDb)
                   << " stays above the limit of " << dB (*goal.maxTruePeakDb, 1) << "TP: the ceiling goes no lower "
                   << "than " << dB (lowestCeilingDb) << ", and at " << juce::String (outcome.lufs, 1)
                   << " LUFS the output still peaks at "
                   << juce::String (juce::jmax (outcome.ebur128PeakDb, outcome.ownPeakDb), 1)
                   << " dBTP, so the target and the limit cannot both be met; raise the limit or lower the target. ";
    else if (! outcome.peakMet)
        limitWords << "the true peak" << codecsOver (outcome.codecs, *goal.maxTruePeakDb)
                   << " stays above the limit of " << dB (*goal.maxTruePeakDb, 1) << "TP even with the ceiling at "
                   << dB (outcome.setting.ceilingDb) << "; lower the limit or the "
                   << "material's level. ";
    if (! outcome.targetMet && goal.targetLufs)
        limitWords
            << targetShortfall (outcome.search, user, outcome.setting.ceilingDb, outcome.lufs, outcome.finalRenders);
    outcome.shortfall = limitWords.trim();
    return true;
}
} // namespace render
