#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lv2
{
// The control input ports and the parameters behind them. At each run a
// port whose value the host has changed since the last run sets its
// parameter; a port left alone leaves the parameter to the editor or a
// restored state. So the host's value and the editor's never fight: each
// one's last change stands.
class ControlPorts
{
public:
    explicit ControlPorts (const juce::AudioProcessor& processor);

    // Port i of the parameters' ports, as the host connects it. Any pointer,
    // null too.
    void connect (size_t i, const float* port) noexcept;

    // The values the ports hold at the next run count as seen: a restored
    // state stands until the host changes a port.
    void adoptPortValues() noexcept { adoptPending.store (true); }

    // Audio thread, at the start of each run.
    void apply() noexcept;

    // Whether the calling thread is the one applying port values now: a
    // change it makes came from the host and goes nowhere back.
    bool isApplyingOnThisThread() const noexcept { return applyingThread.load() == std::this_thread::get_id(); }

    // A port's value for the parameter's normalised value.
    static float portValue (const juce::RangedAudioParameter& parameter, float normalised) noexcept;

private:
    struct Control
    {
        juce::RangedAudioParameter* parameter;
        const float* port = nullptr;
        float seen = 0.0f;
        bool hasSeen = false;
    };

    static void set (juce::RangedAudioParameter& parameter, float value) noexcept;

    std::vector<Control> controls;
    std::atomic<bool> adoptPending{ false };
    std::atomic<std::thread::id> applyingThread{};
};
} // namespace lv2
