#pragma once

#include "tools/render/io/AudioStream.h"
#include "tools/render/io/SinkThread.h"

#include <ebur128.h>

#include <memory>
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
    bool prepare (int numChannels, double sampleRate, juce::String& error, bool peaksApart = false);
    // Only the readings of a libebur128 mode (an estimate's loudness, its true peak).
    bool prepareFor (int numChannels, double sampleRate, int ebur128Mode, juce::String& error, bool peaksApart = false);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // After the last write, before measurement().
    bool finish (juce::String& error);
    // Everything written since prepare.
    LoudnessMeasurement measurement() const;
    std::vector<double> truePeaksDb() const; // per channel
    // For measurements across several meters (an album's loudness).
    ebur128_state* state() const noexcept { return meter.get(); }
    // Hands the state over; the meter is empty afterwards.
    Ebur128State takeState() noexcept { return std::move (meter); }

private:
    bool prepareMode (int mode, double sampleRate, juce::String& error);

    Ebur128State meter;
    int channels = 0;
    std::vector<float> interleaved;
    // One per channel when apart: libebur128 interpolates each channel on its own.
    std::vector<std::unique_ptr<LoudnessMeter>> truePeaks;
    std::vector<std::unique_ptr<SinkThread>> truePeakFeeds;
};

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep = nullptr); // receives libebur128's state when given

// 20 log10 of a linear peak; -inf for zero.
double toDecibels (double linear);
} // namespace render
