#pragma once

#include "tools/render/io/AudioFileSink.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/CheckedFile.h"

namespace render
{
// Writes a whole signal through an AudioFileSink, with dither when the format
// asks for it.
bool writeAudioFile (const juce::File& file, const AudioData& audio, const OutputFormat& format, juce::String& error);
} // namespace render
