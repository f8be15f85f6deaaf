#pragma once

#include "tools/render/AudioFiles.h"
#include "tools/render/FeedReader.h"

class OrvoAudioProcessor;

namespace render
{
// Draws the in-process instance's editor as it looks after the render (its
// meters and readouts hold the whole render) and writes it as a PNG.
bool writeEditorPng (OrvoAudioProcessor& processor, const juce::File& file, juce::String& error);

// A plot of the whole output: its level, the limiter's and the clipper's
// reduction over time and the ceiling.
bool writePlotPng (
    const AudioData& output, const FeedTrace& trace, float ceilingDb, const juce::File& file, juce::String& error);
} // namespace render
