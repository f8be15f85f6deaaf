#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bundlehost
{
// Feeds the WAV file `in` through the plug-in in blocks of blockSize samples
// (the last one shorter) at the file's rate and writes what comes out,
// sample for sample and as long as the input, to `out` as a 32-bit float WAV.
// Every block is processed with the stack moved down by stackShift bytes (a
// multiple of 16), so that a run with 0 and one with 16 between them call
// the plug-in at both alignments of the stack modulo 32.
bool renderFile (juce::AudioPluginInstance& plugin,
                 const juce::File& in,
                 const juce::File& out,
                 int blockSize,
                 int stackShift,
                 juce::String& error);
} // namespace bundlehost
