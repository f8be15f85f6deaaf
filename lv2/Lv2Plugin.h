#pragma once

#include "lv2/ControlPorts.h"
#include "lv2/PortLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <memory>
#include <vector>

namespace lv2
{
// One instance of the plug-in as an LV2 host sees it: the processor, its
// ports (see PortLayout) and its saved state.
//
// run follows the control ports, splits a run longer than the length it
// was prepared for, and takes no lock and allocates nothing itself; only a
// changed port value goes through the parameter's listeners (the editor's).
// The state is the processor's blob as base64 text under
// "<URI>:StateString", which earlier versions of the bundle saved as well.
class Lv2Plugin
{
public:
    // Null where the host gives no URID map or an unusable rate.
    static std::unique_ptr<Lv2Plugin> create (double sampleRate, const LV2_Feature* const* features);
    ~Lv2Plugin();

    void connect (uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void run (uint32_t frames) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle state);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle state);

    juce::AudioProcessor& processor() noexcept { return *audioProcessor; }
    const PortLayout& ports() const noexcept { return layout; }
    const ControlPorts& controls() const noexcept { return controlPorts; }
    int preparedBlockLength() const noexcept { return blockLength; }

private:
    Lv2Plugin (double sampleRate, int blockLength, LV2_URID_Map& map, LV2_Log_Log* log);
    void processPiece (uint32_t offset, int frames) noexcept;

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> audioProcessor;
    PortLayout layout;
    ControlPorts controlPorts;
    int blockLength;

    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    float* latencyPort = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    LV2_URID stateKey, programKey, stringType, intType;
    LV2_Log_Logger logger{};
};
} // namespace lv2
