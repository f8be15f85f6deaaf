#pragma once

#include "tools/render/delivery/TargetSearch.h"
#include "tools/render/measure/CodecCheck.h"
#include "tools/render/measure/FeedReader.h"
#include "tools/render/measure/LoudnessMeter.h"
#include "tools/render/report/SettingsFigures.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace render
{
struct Report
{
    juce::String pluginName, pluginVendor, pluginVersion, bundlePath;
    juce::String inputPath, outputPath, outputFormat;
    double sampleRate = 0.0;
    double outputSampleRate = 0.0; // the master's, after any conversion
    int channels = 0, blockSize = 0, latency = 0;
    double seconds = 0.0;
    std::vector<SettingFigure> settings; // the plug-in's, as rendered
    float ceilingDb = 0.0f;

    LoudnessMeasurement input, output;
    std::optional<double> targetLufs;
    TargetSearchResult search;
    bool targetUnmeasurable = false; // the input had no loudness to aim from

    // Delivery: the trim and ceiling used, the true-peak limit and both readings.
    double trimDb = 0.0;
    float thresholdDb = 0.0f;
    std::optional<double> userTrimDb; // --trim, as given
    float ceilingAskedDb = 0.0f;
    std::optional<double> maxTruePeakDb;
    double ebur128PeakDb = 0.0, ownPeakDb = 0.0;
    bool targetMet = true, peakMet = true, written = true;
    int estimatePasses = 0, finalRenders = 0;
    juce::String shortfall;
    juce::String notWrittenReason;    // when nothing was written
    std::vector<CodecOutcome> codecs; // --codec-check
    juce::String profile, profileDescription; // --profile, when given

    FeedTrace feed; // the in-process instance's own readings
};

juce::String formatReport (const Report& report);
juce::String reportAsJson (const Report& report);

// Largest and average reduction in a trace, as positive numbers of dB.
float largestReduction (const std::vector<float>& reductionsDb);
double averageReduction (double sumDb, long long ticks);

// Pieces the other reports share.
juce::String formatDecibels (double value, int decimals = 1);
juce::var jsonNumber (double value); // null when not finite
juce::var measurementJson (const LoudnessMeasurement& m);
juce::var gainReductionJson (const FeedTrace& feed);
juce::var pluginJson (const Report& report);
} // namespace render
