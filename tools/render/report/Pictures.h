#pragma once

#include "tools/render/measure/FeedReader.h"
#include "tools/render/measure/LevelTrace.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

class OrvoAudioProcessor;

namespace render
{
// Draws the in-process instance's editor as it looks after the render (its
// meters and readouts hold the whole render) and writes it as a PNG.
bool writeEditorPng (OrvoAudioProcessor& processor, const juce::File& file, juce::String& error);

// What the plot of a render shows.
struct PlotData
{
    juce::String title; // the master's file name
    double seconds = 0.0;
    // Short-term loudness of the input and the output, one point per
    // shortTermPointSeconds; empty when not measured.
    std::vector<float> inputShortTermLufs, outputShortTermLufs;
    double shortTermPointSeconds = 0.1;
    std::optional<double> targetLufs;
    const LevelTrace* outputLevels = nullptr; // the output's peak level; may be null
    float ceilingDb = 0.0f;
    FeedTrace reductions; // what the plug-in took off
};

// Three panels over one time axis in minutes and seconds: the short-term
// loudness of input and output, the output's peak level under the ceiling,
// and the limiter's and the clipper's reduction on an axis that fits the
// largest. Captions and labels sit outside the panels, so no trace covers them.
juce::Image drawPlot (const PlotData& data);
// Where the three panels lie in the picture, top to bottom: every trace stays inside them.
std::vector<juce::Rectangle<float>> plotPanelAreas();
bool writePlotPng (const PlotData& data, const juce::File& file, juce::String& error);

// Axis helpers, exposed for their tests.
// "0:00", "2:05", "1:02:05": whole seconds as minutes and seconds (hours when long).
juce::String minutesAndSeconds (double seconds);
// The floor of the reduction axis for the largest reduction (a positive dB
// figure): a round number of grid steps, at least 1 dB, at most 6 steps.
struct ReductionAxis
{
    float bottomDb = -1.0f, stepDb = 0.5f;
};
ReductionAxis reductionAxisFor (float largestDb);
// A dB figure on an axis: "-6", "-1.5", and "0" for a zero that float steps left just below it.
juce::String axisLabel (float db, float step);

// The legend under the plot, every line in it named; dashed for the level lines.
struct PlotLegendEntry
{
    juce::uint32 argb;
    juce::String name;
    bool dashed;
};
std::vector<PlotLegendEntry> plotLegendFor (const PlotData& data);
} // namespace render
