#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep = nullptr); // receives libebur128's state when given

// 20 log10 of a linear peak; -inf for zero.
double toDecibels (double linear);
} // namespace render
