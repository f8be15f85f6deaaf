#pragma once

#include "tools/render/delivery/JobProgress.h"
#include "tools/render/delivery/PassPool.h"
#include "tools/render/delivery/TargetSearch.h"
#include "tools/render/hosting/PluginSettings.h"
#include "tools/render/measure/CodecCheck.h"
#include "tools/render/measure/LoudnessMeter.h"

#include <optional>

namespace render
{
// Estimates split the input into pieces no shorter than this, so the
// pre-roll each piece needs stays a small part of the work.
constexpr double minPieceSeconds = 10.0;

// What a delivered file must meet, and what the user fixed by hand.
struct DeliveryGoal
{
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDb;
    std::optional<double> trimDb; // by hand: the search then moves the threshold only
    // The input's highest true peak: the search may turn a quiet input up
    // until its peaks reach full scale.
    double inputPeakDb = 0.0;
    int blockSize = 512;
    // Their decodes must hold the true-peak limit too.
    std::vector<LossyCodec> codecChecks;
};

// The one setting every track of a job is rendered with.
struct DeliverySetting
{
    double trimDb = 0.0;
    float thresholdDb = 0.0f;
    float ceilingDb = -1.0f;
};

// A track as written and read back.
struct DeliveredTrack
{
    LoudnessMeasurement measured;         // libebur128, but for the true peaks: the tool's own, per channel
    double ownTruePeakDb = 0.0;           // the tool's own 32x check of the whole band, highest channel
    double ebur128TruePeakDb = 0.0;       // libebur128's 4x reading, highest channel
    std::shared_ptr<LoudnessMeter> meter; // for the album's loudness
    FeedTrace readings;                   // what the plug-in published: its reductions
    std::vector<CodecReading> codecs;     // the decoded encodes, one per checked codec
};

struct DeliveryOutcome
{
    DeliverySetting setting;
    TargetSearchResult search;                   // when there was a target
    double lufs = 0.0;                           // the delivered loudness (the album's, for several tracks)
    std::vector<DeliveredTrack> tracks;          // as the last final render wrote them
    double ebur128PeakDb = 0.0, ownPeakDb = 0.0; // highest over tracks and channels
    std::vector<CodecOutcome> codecs;            // highest over tracks, per checked codec
    bool targetMet = true, peakMet = true;
    float ceilingAskedDb = -1.0f;
    int estimatePasses = 0, finalRenders = 0;
    // Plain words on what stopped the job short, and what to change; empty when met.
    juce::String shortfall;
};

// Renders the final files with a setting: fills one DeliveredTrack per input,
// measured on the files as written. False with a message on failure.
using DeliverFunction =
    std::function<bool (const DeliverySetting&, std::vector<DeliveredTrack>& delivered, juce::String& error)>;

// Finds the setting (trim, threshold, ceiling) that meets the goal for a set
// of tracks together, estimating each candidate with the tracks split into
// pieces rendered in parallel, then checks the real render and corrects
// until both the loudness and the true-peak limit hold in what was written.
class Delivery
{
public:
    Delivery (PluginPool& pool,
              PluginSettings& settings,
              const std::vector<TrackInput>& tracks,
              const DeliveryGoal& goal);

    // Begins a phase of progress for every estimate, the final render and
    // its checks; the caller finishes it once the files are in place.
    bool run (const DeliverFunction& deliver, JobProgress& progress, DeliveryOutcome& outcome, juce::String& error);

    // Frames processed so far by a final render, for the progress bar.
    void reportFrames (juce::int64 frames);

    // The plug-in's state for a setting (on top of the user's settings).
    juce::MemoryBlock stateFor (const DeliverySetting& setting);

private:
    struct Estimate
    {
        double lufs = 0.0, ownPeakDb = 0.0;
    };
    bool estimate (const DeliverySetting& setting, bool withPeaks, Estimate& result, juce::String& error);
    // Progress units still expected after the current phase.
    double expectedAfter (int estimatesDone, bool searching) const;

    PluginPool& pool;
    PluginSettings& settings;
    const std::vector<TrackInput>& tracks;
    DeliveryGoal goal;
    juce::int64 totalFrames = 0;
    JobProgress* progress = nullptr;
    int estimatesRun = 0;
    double finalUnitsPerFrame = 1.0;
};

// Progress units of a delivery: an estimate's frames are spread over the
// instances, a final render's over one instance per track.
double estimateUnits (const std::vector<TrackInput>& tracks, int instances);
double finalRenderUnits (const std::vector<TrackInput>& tracks, int instances);
// The whole delivery, as expected before it starts (a search of typical length when there is a target).
double expectedDeliveryUnits (const DeliveryGoal& goal, const std::vector<TrackInput>& tracks, int instances);

// Progress units of reading and metering one frame of an input, against one
// frame through the plug-in.
constexpr double analysisUnitsPerFrame = 0.1;

// A final render's ceiling and the highest true peak it gave (its decodes' included).
struct FinalReading
{
    float ceilingDb = 0.0f;
    double peakDb = 0.0;
};
// How far to lower the ceiling for an excess: the excess itself, or more when
// an earlier final render at a higher ceiling showed the peaks following the
// ceiling only in part (a decode's overshoot grows with the limiting), at
// most four times the excess.
double excessToTakeOff (double excessDb, std::optional<FinalReading> earlier, FinalReading now);

// Loudness over several tracks at once, gated as one programme.
double albumLoudness (const std::vector<DeliveredTrack>& tracks);

// Reads a source to its end through a meter prepared for it; frames gets
// how many it held, which a damaged header may have overstated. progress,
// when given, hears the frames read so far.
bool measureSource (AudioSource& source,
                    LoudnessMeter& meter,
                    juce::int64& frames,
                    juce::String& error,
                    const std::function<void (juce::int64 frames)>& progress = {});
} // namespace render
