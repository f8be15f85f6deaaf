#pragma once

#include "tools/render/io/AudioStream.h"
#include "tools/render/io/SinkThread.h"
#include "tools/render/measure/FeedReader.h"
#include "tools/render/measure/TruePeakChecker.h"

#include <ebur128.h>

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace render
{
struct Ebur128Deleter
{
    void operator() (ebur128_state* state) const;
};
using Ebur128State = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// What libebur128 measures on a whole file. Silence gives -inf.
struct LoudnessMeasurement
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    std::vector<double> samplePeakDb, truePeakDb; // per channel, dBFS
    // A meter prepared for everything reads the true peak of the whole band
    // (TruePeakChecker); libebur128's 4x reading is kept beside it.
    std::vector<double> ebur128TruePeakDb;

    // Measured only by a meter prepared for everything (a whole file's reading).
    // The highest momentary (400 ms) and short-term (3 s) loudness over
    // windows that lie wholly inside the file; -inf when it is shorter.
    double maxMomentaryLufs = -HUGE_VAL, maxShortTermLufs = -HUGE_VAL;
    std::vector<double> dcOffset; // per channel, the mean sample value (1.0 is full scale)
    // Excursions of the true peak above the level given to countOvers(), over
    // all channels: each run of consecutive milliseconds above it counts once.
    std::optional<double> oversAboveDb;
    int truePeakOvers = 0;
    // The short-term loudness every shortTermPointSeconds, for plots; windows
    // at the start cover what has been heard so far.
    std::vector<float> shortTermLufs;
    double shortTermPointSeconds = 0.1;

    // Peak-to-loudness ratio: the highest true peak over the integrated loudness.
    double peakToLoudnessDb() const;
};

// libebur128 fed block by block, so that a file of any length is measured
// as it streams past.
class LoudnessMeter final : public AudioSink
{
public:
    LoudnessMeter();
    ~LoudnessMeter() override;

    // With peaksApart the true peak, the costliest reading, is taken per
    // channel by meters on threads of their own; finish() then waits for them.
    // prepare() also follows the momentary and short-term loudness, the DC
    // offset, the whole band's true peak (on a thread of its own) and, when
    // asked for before it, the true-peak overs.
    bool prepare (int numChannels, double sampleRate, juce::String& error, bool peaksApart = false);
    // Only the readings of a libebur128 mode (an estimate's loudness, its true peak).
    bool prepareFor (int numChannels, double sampleRate, int ebur128Mode, juce::String& error, bool peaksApart = false);
    // Overs are counted above this true-peak level; set before prepare().
    void countOvers (std::optional<double> levelDb) { oversLevelDb = levelDb; }
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // After the last write, before measurement().
    bool finish (juce::String& error);
    // Everything written since prepare.
    LoudnessMeasurement measurement() const;
    // Once finished: keeps the readings and what an album's gating needs, and
    // frees the rest (libebur128's audio window, the true-peak meters and
    // their threads), so that a finished track costs little memory.
    void shrink();
    std::vector<double> truePeaksDb() const; // per channel, the whole band's when read
    std::vector<double> ebur128TruePeaksDb() const;
    // For measurements across several meters (an album's loudness).
    ebur128_state* state() const noexcept { return meter.get(); }
    // Hands the state over; the meter is empty afterwards.
    Ebur128State takeState() noexcept { return std::move (meter); }

private:
    bool prepareMode (int mode, double sampleRate, juce::String& error);
    bool add (const float* frames, int count, juce::String& error);
    void takeLoudnessHop();
    void takeOverSegment();

    Ebur128State meter;
    int channels = 0;
    std::vector<float> interleaved;
    std::optional<LoudnessMeasurement> kept; // once shrunk

    // Momentary and short-term loudness from the energy of every 100 ms hop:
    // one short libebur128 window per hop instead of a 3 s one.
    bool detailed = false;
    double rate = 0.0;
    juce::int64 hopFrames = 0, framesInHop = 0;
    std::deque<double> hopEnergies; // the last 30
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
    std::vector<float> shortTermTrace;
    BoundedTrace shortTermBounds{ true };
    std::vector<double> channelSums;
    juce::int64 framesSeen = 0;

    std::optional<double> oversLevelDb;
    juce::int64 overSegmentFrames = 0, framesInSegment = 0;
    std::vector<bool> inOver;
    std::vector<double> segmentPeaks;
    int overs = 0;

    // One per channel when apart: libebur128 interpolates each channel on its own.
    std::vector<std::unique_ptr<LoudnessMeter>> truePeaks;
    std::vector<std::unique_ptr<SinkThread>> truePeakFeeds;
    std::unique_ptr<TruePeakChecker> wholeBand;
    std::unique_ptr<SinkThread> wholeBandFeed;
};

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep = nullptr); // receives libebur128's state when given

// 20 log10 of a linear peak; -inf for zero.
double toDecibels (double linear);

// The highest of per-channel figures; -inf for none.
double highestOf (const std::vector<double>& values);
} // namespace render
