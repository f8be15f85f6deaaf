#include "tools/render/delivery/Delivery.h"

#include "tools/render/delivery/Advice.h"

#include "processor/ParameterIds.h"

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
constexpr float lowestCeilingDb = -6.0f;
constexpr float ceilingStepDb = 0.1f;
// Estimate, check, correct: rounds of the whole job before giving up.
constexpr int maxRounds = 5;
// Passes the job is expected to take, for the progress bar: a search, one
// pass with peaks, the final render.
constexpr double expectedPasses = 9.0;

float lowerCeiling (float ceilingDb, double excessDb)
{
    const auto wanted = (double) ceilingDb - excessDb - peakMarginDb;
    return (float) (std::floor (wanted / ceilingStepDb + 1.0e-6) * ceilingStepDb);
}

juce::String dB (double value, int decimals = 1)
{
    return juce::String (value, decimals) + " dB";
}

// " of the AAC-LC 256 kb/s decode", for the codecs whose decodes are over the limit.
juce::String codecsOver (const std::vector<CodecOutcome>& codecs, double limitDb)
{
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
    std::vector<ebur128_state*> states;
    for (const auto& t : tracks)
        if (t.meter != nullptr)
            states.push_back (t.meter->state());
    double lufs = -HUGE_VAL;
    if (! states.empty())
        ebur128_loudness_global_multiple (states.data(), states.size(), &lufs);
    return lufs;
}

bool measureSource (AudioSource& source, LoudnessMeter& meter, juce::int64& frames, juce::String& error)
{
    frames = 0;
    constexpr int blockSize = 8192;
    if (! source.rewind (error) || ! meter.prepare (source.getNumChannels(), source.getSampleRate(), error, true))
        return false;
    juce::AudioBuffer<float> block (source.getNumChannels(), blockSize);
    for (;;)
    {
        const auto n = source.read (block, blockSize);
        if (n <= 0)
            return meter.finish (error);
        frames += n;
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), source.getNumChannels(), n);
        if (! meter.write (view, error))
            return false;
    }
}

Delivery::Delivery (PluginPool& p, PluginSettings& s, const std::vector<TrackInput>& t, const DeliveryGoal& g)
    : pool (p)
    , settings (s)
    , tracks (t)
    , goal (g)
{
    for (const auto& track : tracks)
        totalFrames += track.length;
}

juce::MemoryBlock Delivery::stateFor (const DeliverySetting& setting)
{
    juce::String ignored;
    settings.set (ParamIds::threshold, juce::String (setting.thresholdDb, 1), ignored);
    settings.set (ParamIds::ceiling, juce::String (setting.ceilingDb, 1), ignored);
    return settings.state();
}

void Delivery::report (juce::int64 frames)
{
    if (! progress)
        return;
    const auto expected = juce::jmax ((double) totalFrames * expectedPasses, (double) (framesDone + frames) * 1.1);
    shownProgress = juce::jmax (shownProgress, (double) (framesDone + frames) / expected);
    progress (shownProgress);
}

bool Delivery::estimate (const DeliverySetting& setting, bool withPeaks, Estimate& result, juce::String& error)
{
    const auto state = stateFor (setting);
    const auto gain = juce::Decibels::decibelsToGain ((float) setting.trimDb, -1000.0f);

    // Pieces about one per job, so every instance has work.
    juce::int64 longest = 0;
    for (const auto& t : tracks)
        longest = juce::jmax (longest, t.length);
    std::vector<std::unique_ptr<PassTask>> tasks;
    for (const auto& track : tracks)
    {
        const auto rate = track.sampleRate;
        auto piece = pool.size() == 1
                         ? track.length
                         : juce::jmax ((juce::int64) (minPieceSeconds * rate), totalFrames / pool.size() + 1);
        for (juce::int64 start = 0; start < track.length; start += piece)
        {
            auto task = std::make_unique<PassTask>();
            task->track = &track;
            task->start = start;
            task->length = juce::jmin (piece, track.length - start);
            task->preroll = (juce::int64) (prerollSeconds * rate);
            task->state = state;
            task->inputGain = gain;
            task->blockSize = goal.blockSize;
            task->measurePeaks = withPeaks;
            task->metersApart = pool.size() < defaultJobs();
            tasks.push_back (std::move (task));
        }
    }
    std::vector<PassTask*> list;
    for (auto& t : tasks)
        list.push_back (t.get());

    juce::int64 frames = 0;
    const auto ok = pool.run (
        list,
        [this] (juce::int64 f) { report (f); },
        error);
    for (auto* t : list)
        frames += framesOf (*t);
    framesDone += frames;
    if (! ok)
        return false;

    std::vector<ebur128_state*> states;
    result.ebur128PeakDb = result.ownPeakDb = -HUGE_VAL;
    for (auto* t : list)
    {
        states.push_back (t->loudness.state());
        if (withPeaks)
        {
            result.ebur128PeakDb = juce::jmax (result.ebur128PeakDb, t->ebur128PeakDb);
            result.ownPeakDb = juce::jmax (result.ownPeakDb, t->ownPeak.peakDb());
        }
    }
    ebur128_loudness_global_multiple (states.data(), states.size(), &result.lufs);
    return true;
}

bool Delivery::run (const DeliverFunction& deliver,
                    const std::function<void (double)>& progressCallback,
                    DeliveryOutcome& outcome,
                    juce::String& error)
{
    progress = progressCallback;
    const auto userThreshold = settings.get (ParamIds::threshold);
    outcome.ceilingAskedDb = settings.get (ParamIds::ceiling);
    auto ceiling = outcome.ceilingAskedDb;
    double offset = 0.0; // delivered minus estimated loudness, learnt from the final render
    bool failed = false;
    juce::String limitWords;
    const auto user = userSettingsOf (settings, goal.trimDb);

    const auto settingAt = [&] (int step)
    {
        const auto drive = driveAt (step);
        return DeliverySetting{ goal.trimDb.value_or (drive.trimDb), drive.thresholdDb, ceiling };
    };

    std::optional<int> hint; // the last search's answer, close to the next one
    TargetSearchResult earlier;
    for (int round = 0; round < maxRounds; ++round)
    {
        DeliverySetting setting{ goal.trimDb.value_or (0.0), userThreshold, ceiling };
        // Every estimate measures the peaks too when there is a limit: the
        // pass that lands on the target then already says whether it holds.
        const auto withPeaks = goal.maxTruePeakDb.has_value();
        std::map<int, Estimate> estimates;
        Estimate chosen;
        if (goal.targetLufs)
        {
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
            const auto excess = juce::jmax (chosen.ebur128PeakDb, chosen.ownPeakDb) - *goal.maxTruePeakDb;
            if (excess > 0.0 && lowerCeiling (ceiling, excess) >= lowestCeilingDb && round + 2 < maxRounds)
            {
                ceiling = lowerCeiling (ceiling, excess);
                if (goal.targetLufs)
                    continue;
                setting.ceilingDb = ceiling;
            }
        }

        std::vector<DeliveredTrack> delivered;
        ++outcome.finalRenders;
        if (! deliver (setting, delivered, error))
            return false;
        framesDone += totalFrames;
        report (0);

        outcome.setting = setting;
        outcome.tracks = delivered;
        outcome.lufs = delivered.size() == 1 ? delivered.front().measured.integratedLufs : albumLoudness (delivered);
        outcome.ebur128PeakDb = outcome.ownPeakDb = -HUGE_VAL;
        std::vector<std::vector<CodecReading>> codecReadings;
        for (const auto& t : delivered)
        {
            for (auto p : t.measured.truePeakDb)
                outcome.ebur128PeakDb = juce::jmax (outcome.ebur128PeakDb, p);
            outcome.ownPeakDb = juce::jmax (outcome.ownPeakDb, t.ownTruePeakDb);
            codecReadings.push_back (t.codecs);
        }
        // A decoded encode over the limit counts as the file being over it.
        auto highestPeak = juce::jmax (outcome.ebur128PeakDb, outcome.ownPeakDb);
        const auto codecPeaks = highestPerCodec (codecReadings);
        for (const auto& c : codecPeaks)
            highestPeak = juce::jmax (highestPeak, c.truePeakDb);
        noteCodecReadings (outcome.codecs, codecPeaks, setting.ceilingDb, goal.maxTruePeakDb.value_or (HUGE_VAL));

        const auto excess = highestPeak - goal.maxTruePeakDb.value_or (HUGE_VAL);
        outcome.peakMet = excess <= 0.0;
        outcome.targetMet = ! goal.targetLufs || std::abs (outcome.lufs - *goal.targetLufs) <= targetToleranceLu;
        if (outcome.peakMet && outcome.targetMet)
            break;

        bool retry = false;
        if (! outcome.peakMet && lowerCeiling (ceiling, excess) >= lowestCeilingDb)
        {
            ceiling = lowerCeiling (ceiling, excess);
            retry = true;
        }
        // The pieces missed what the whole render does: aim the estimate off by that much.
        if (! outcome.targetMet && goal.targetLufs && outcome.search.reachable)
        {
            offset += outcome.lufs - (estimated + offset);
            retry = true;
        }
        if (! retry)
            break;
    }

    if (! outcome.peakMet)
        limitWords << "the true peak" << codecsOver (outcome.codecs, *goal.maxTruePeakDb)
                   << " stays above the limit of " << dB (*goal.maxTruePeakDb, 1) << "TP even with the ceiling at "
                   << dB (outcome.setting.ceilingDb) << "; lower the limit or the "
                   << "material's level. ";
    if (! outcome.targetMet && goal.targetLufs)
        limitWords
            << targetShortfall (outcome.search, user, outcome.setting.ceilingDb, outcome.lufs, outcome.finalRenders);
    outcome.shortfall = limitWords.trim();
    if (progress)
        progress (1.0);
    return true;
}
} // namespace render
