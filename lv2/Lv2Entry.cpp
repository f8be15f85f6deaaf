// The LV2 bundle's entry points: our own thin wrapper around the processor
// (Lv2Plugin) and its editor (Lv2Ui). JUCE's LV2 client is compiled with its
// entry points renamed (see lv2/CMakeLists.txt); only its Turtle writer is
// still asked for, by the build, and orvo-lv2-turtle writes the bundle's
// description over what it leaves.

#include "lv2/Lv2Plugin.h"
#include "lv2/Lv2Ui.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <cstring>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);

namespace
{
// JUCE's build-time helper asks the module for this before the Turtle is
// written anew.
constexpr const char* juceTurtleRecall = "https://lv2-extensions.juce.com/turtle_recall";

lv2::Lv2Plugin& from (LV2_Handle handle)
{
    return *static_cast<lv2::Lv2Plugin*> (handle);
}

const LV2_State_Interface stateInterface{
    [] (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t, const LV2_Feature* const*)
    { return from (h).save (store, state); },
    [] (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t, const LV2_Feature* const*)
    { return from (h).restore (retrieve, state); }
};

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    if (std::strcmp (uri, juceTurtleRecall) == 0)
        return juce_lv2_descriptor (0)->extension_data (uri);
    return nullptr;
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor{
        JucePlugin_LV2URI,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        { return lv2::Lv2Plugin::create (rate, features).release(); },
        [] (LV2_Handle h, uint32_t port, void* data) { from (h).connect (port, data); },
        [] (LV2_Handle h) { from (h).activate(); },
        [] (LV2_Handle h, uint32_t frames) { from (h).run (frames); },
        [] (LV2_Handle) {},
        [] (LV2_Handle h) { delete &from (h); },
        extensionData,
    };
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const auto uri = juce::String (JucePlugin_LV2URI) + ":UI";
    return index == 0 ? &lv2::uiDescriptor (uri.toRawUTF8()) : nullptr;
}
