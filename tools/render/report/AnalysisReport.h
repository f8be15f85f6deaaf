#pragma once

#include "tools/render/report/Report.h"

namespace render
{
// What analyze found in one input, and, with a target, what a render of it
// would do: the search runs and the render is measured, but nothing is written.
struct Analysis
{
    juce::String inputPath, format; // "24-bit WAV"
    double sampleRate = 0.0, seconds = 0.0;
    int channels = 0;
    LoudnessMeasurement input;
    juce::String error; // the input could not be analysed

    // With --target-lufs (or a limit): the render as the tool would deliver it.
    std::optional<Report> render;
    juce::String targetNote; // why no target could be aimed, when none could
};

juce::String formatAnalysis (const Analysis& analysis);
// Every file's analysis, with the plug-in's identity when a render was tried.
juce::String analysesAsJson (const std::vector<Analysis>& analyses);
} // namespace render
