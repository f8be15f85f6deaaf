#include "lv2/ControlPorts.h"

#include "lv2/PortLayout.h"

#include <cmath>

namespace lv2
{
ControlPorts::ControlPorts (const juce::AudioProcessor& processor)
{
    for (auto* p : portParameters (processor))
        controls.push_back ({ p });
}

void ControlPorts::connect (size_t i, const float* port) noexcept
{
    // What was seen stays: some hosts connect the ports before every run,
    // and a value is news only when it differs.
    if (i < controls.size())
        controls[i].port = port;
}

float ControlPorts::portValue (const juce::RangedAudioParameter& parameter, float normalised) noexcept
{
    // A switch's and a choice's range has steps of one, so this is 0 or 1,
    // or the choice's index.
    return parameter.convertFrom0to1 (normalised);
}

void ControlPorts::set (juce::RangedAudioParameter& parameter, float value) noexcept
{
    // NaN and infinities from a host leave the parameter as it is; the rest
    // is held to the range, a switch's and a choice's to a step.
    if (! std::isfinite (value))
        return;
    const auto& range = parameter.getNormalisableRange();
    value = juce::jlimit (range.start, range.end, value);
    if (parameter.isBoolean())
        value = value > 0.5f * (range.start + range.end) ? range.end : range.start;
    const float normalised = parameter.convertTo0to1 (value);
    if (normalised != parameter.getValue())
        parameter.setValueNotifyingHost (normalised);
}

void ControlPorts::apply() noexcept
{
    const bool adopt = adoptPending.exchange (false);
    applyingThread.store (std::this_thread::get_id());
    for (auto& c : controls)
    {
        if (c.port == nullptr)
            continue;
        const float now = *c.port;
        const bool changed = ! c.hasSeen || ! (now == c.seen || (std::isnan (now) && std::isnan (c.seen)));
        c.seen = now;
        c.hasSeen = true;
        if (changed && ! adopt)
            set (*c.parameter, now);
    }
    applyingThread.store (std::thread::id{});
}
} // namespace lv2
