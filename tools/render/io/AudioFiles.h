#pragma once

#include "tools/render/io/AudioFileSink.h"
#include "tools/render/io/AudioFileSource.h"

namespace render
{
// Writes a whole signal through an AudioFileSink, with dither when the format
// asks for it.
bool writeAudioFile (const juce::File& file, const AudioData& audio, const OutputFormat& format, juce::String& error);

// Writes bytes through a temporary file beside the target, renamed into place
// only once complete.
bool writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data, juce::String& error);
} // namespace render
