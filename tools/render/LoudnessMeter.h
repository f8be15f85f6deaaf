#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace render
{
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
                      juce::String& error);

// 20 log10 of a linear peak; -inf for zero.
double toDecibels (double linear);
} // namespace render
