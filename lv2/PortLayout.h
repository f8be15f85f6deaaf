#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace lv2
{
// The parameters a host sees as control input ports, in the processor's
// order. Every parameter of ours has a range; one without would have no
// port to live in.
inline std::vector<juce::RangedAudioParameter*> portParameters (const juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.push_back (ranged);
    return result;
}

// The bundle's ports in index order: audio inputs, audio outputs, one
// control input per parameter, the latency output. The description and the
// plug-in both number them from here.
struct PortLayout
{
    explicit PortLayout (const juce::AudioProcessor& processor)
        : audioInputs ((uint32_t) processor.getTotalNumInputChannels())
        , audioOutputs ((uint32_t) processor.getTotalNumOutputChannels())
        , controls ((uint32_t) portParameters (processor).size())
    {
    }

    uint32_t firstAudioOutput() const noexcept { return audioInputs; }
    uint32_t firstControl() const noexcept { return audioInputs + audioOutputs; }
    uint32_t latency() const noexcept { return firstControl() + controls; }
    uint32_t total() const noexcept { return latency() + 1; }

    uint32_t audioInputs, audioOutputs, controls;
};
} // namespace lv2
