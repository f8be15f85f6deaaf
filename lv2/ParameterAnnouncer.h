#pragma once

#include "lv2/ParameterTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace lv2
{
// Tells an LV2 host what every parameter is set to, as patch:Set messages on
// the plug-in's notification output. JUCE's client sends a parameter only
// when it changes, so a host that shows parameter values (Ardour) has
// nothing to show after instantiation or a restore, and its patch:Get goes
// unanswered. The messages go after JUCE's own in the same sequence, and
// JUCE's own, which carry every value as a float, get the value type the
// bundle declares for the parameter.
class ParameterAnnouncer
{
public:
    // The parameters' URIs are the plug-in's URI, a colon and the ID, as in
    // the bundle's description.
    ParameterAnnouncer (const juce::AudioProcessor& processor, const LV2_URID_Map& map, const juce::String& pluginUri);

    // Every parameter goes out with the next block. Any thread.
    void announceAll() noexcept;

    // Takes note of the patch:Get messages for the plug-in in a block's
    // control input: one naming a parameter asks for that one, one naming
    // none for all. Audio thread.
    void readRequests (const LV2_Atom_Sequence* input) noexcept;

    // Appends what is due to the block's notification output, which holds
    // `capacity` bytes in all; what does not fit goes with the next block.
    // Audio thread.
    void write (LV2_Atom_Sequence* output, uint32_t capacity) noexcept;

private:
    struct Parameter
    {
        const juce::RangedAudioParameter* parameter;
        LV2_URID urid;
        LV2_URID valueType;
    };

    bool writeSet (int64_t frames, const Parameter& p) noexcept;
    void retypeJuceMessages (LV2_Atom_Sequence& output) noexcept;
    const Parameter* find (LV2_URID urid) const noexcept;
    uint64_t everyParameter() const noexcept;

    std::vector<Parameter> parameters; // at most 64: one bit each below
    std::atomic<uint64_t> requested{ 0 };
    uint64_t due = 0; // audio thread only

    LV2_URID pluginUrid, sequenceType, objectType, blankType, uridType, floatType, boolType, intType;
    LV2_URID patchGet, patchSet, patchSubject, patchProperty, patchValue;
    LV2_Atom_Forge forge;
};
} // namespace lv2
