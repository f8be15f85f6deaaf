#pragma once

#include "processor/PluginProcessor.h"

#include <vector>

// Drives a whole processor the way a host does, for processor-level tests.
namespace orvo::test
{
// Sets a parameter in its own units (dB, ms, %, 0/1, choice index).
void setParameter (OrvoAudioProcessor& processor, const char* id, float value);

// Runs `left` and `right` (right may be empty for mono) through processBlock
// in blocks of `blockSize` samples and returns the output, channel by channel.
std::vector<std::vector<float>>
    run (OrvoAudioProcessor& processor, const std::vector<float>& left, const std::vector<float>& right, int blockSize);

// Processes one block of `numSamples` samples of silence (stereo).
void runSilence (OrvoAudioProcessor& processor, int numSamples);
} // namespace orvo::test
