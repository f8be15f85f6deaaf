#include "processor/PluginProcessor.h"

orvo::Controls OrvoAudioProcessor::readControls() const noexcept
{
    // A parameter missing from the tree counts as its default, as does a
    // NaN a host set (JUCE stores it as it is).
    return orvo::controlsFrom (
        [this] (size_t i)
        {
            const auto* value = raw[i];
            return value != nullptr ? value->load (std::memory_order_relaxed) : orvo::parameterTable[i].defaultValue;
        });
}
