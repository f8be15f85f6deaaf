// The LV2 bundle's entry points. JUCE's LV2 client does the work; it is
// compiled with its two entry points renamed (see lv2/CMakeLists.txt) and
// the descriptors here wrap its own for what it leaves out:
//
// - every parameter's value goes to the host after instantiation, after a
//   state restore and when the host asks with patch:Get (ParameterAnnouncer);
// - a stored state is checked before JUCE decodes it: JUCE sizes its buffer
//   from the text's length field alone, so "-5.AAAA" would ask for 2^64 bytes.
//
// A host's handle for an instance is ours; the UI, which JUCE hands the
// instance through instance-access, gets JUCE's handle behind it.

#include "family/StateText.h"
#include "lv2/ParameterAnnouncer.h"
#include "processor/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor (uint32_t index);

namespace
{
// JUCE's build-time helper asks the module for this to write the Turtle.
constexpr const char* juceTurtleRecall = "https://lv2-extensions.juce.com/turtle_recall";

const LV2_Descriptor& juceDescriptor()
{
    return *juce_lv2_descriptor (0);
}

const LV2_State_Interface* juceState()
{
    return static_cast<const LV2_State_Interface*> (juceDescriptor().extension_data (LV2_STATE__interface));
}

const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

class Instance
{
public:
    static LV2_Handle
        instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
    {
        const auto* map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
        const auto jucePart = juceDescriptor().instantiate (&juceDescriptor(), rate, bundle, features);
        auto* processor = OrvoAudioProcessor::takeCreatedOnThisThread();
        if (jucePart == nullptr)
            return nullptr;
        if (map == nullptr || processor == nullptr)
        {
            juceDescriptor().cleanup (jucePart);
            return nullptr;
        }
        auto* log = static_cast<LV2_Log_Log*> (const_cast<void*> (featureData (features, LV2_LOG__log)));
        return new Instance (jucePart, *processor, *map, log);
    }

    static Instance& from (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

    LV2_Handle juceHandle() const noexcept { return jucePart; }

    void connect (uint32_t port, void* data) noexcept
    {
        juceDescriptor().connect_port (jucePart, port, data);
        if (port == controlIn)
            input = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == controlOut)
            output = static_cast<LV2_Atom_Sequence*> (data);
    }

    void run (uint32_t samples) noexcept
    {
        announcer.readRequests (input);
        // JUCE takes the size the host wrote into the output as the room it
        // has, then overwrites it with what it used.
        const uint32_t capacity = output != nullptr ? output->atom.size : 0;
        juceDescriptor().run (jucePart, samples);
        announcer.write (output, capacity);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state,
                              uint32_t flags,
                              const LV2_Feature* const* features)
    {
        size_t size = 0;
        uint32_t type = 0, valueFlags = 0;
        const auto* text = static_cast<const char*> (retrieve (state, stateKey, &size, &type, &valueFlags));
        if (text != nullptr && type == stringType && ! family::StateText::isWellFormed (text, size))
        {
            lv2_log_error (&logger, "RO Dizedad: the saved state is damaged; the settings are left as they were\n");
            return LV2_STATE_ERR_UNKNOWN;
        }
        const auto status = juceState()->restore (jucePart, retrieve, state, flags, features);
        announcer.announceAll();
        return status;
    }

    ~Instance() { juceDescriptor().cleanup (jucePart); }

private:
    Instance (LV2_Handle juceInstance, OrvoAudioProcessor& processor, const LV2_URID_Map& map, LV2_Log_Log* log)
        : jucePart (juceInstance)
        , announcer (processor, map, ORVO_LV2_URI)
        // JUCE numbers the ports: audio inputs, audio outputs, then control in and out.
        , controlIn ((uint32_t) (processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels()))
        , controlOut (controlIn + 1)
    {
        auto mapCopy = map;
        stateKey = mapCopy.map (mapCopy.handle, ORVO_LV2_URI ":StateString");
        stringType = mapCopy.map (mapCopy.handle, LV2_ATOM__String);
        lv2_log_logger_init (&logger, &mapCopy, log);
        announcer.announceAll();
    }

    LV2_Handle jucePart;
    lv2::ParameterAnnouncer announcer;
    uint32_t controlIn, controlOut;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
    LV2_URID stateKey = 0, stringType = 0;
    LV2_Log_Logger logger{};
};

const LV2_State_Interface stateInterface{
    [] (LV2_Handle handle,
        LV2_State_Store_Function store,
        LV2_State_Handle state,
        uint32_t flags,
        const LV2_Feature* const* features)
    { return juceState()->save (Instance::from (handle).juceHandle(), store, state, flags, features); },
    [] (LV2_Handle handle,
        LV2_State_Retrieve_Function retrieve,
        LV2_State_Handle state,
        uint32_t flags,
        const LV2_Feature* const* features)
    { return Instance::from (handle).restore (retrieve, state, flags, features); }
};

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    // Nothing else of JUCE's takes an instance, so none needs our handle swapped.
    if (std::strcmp (uri, juceTurtleRecall) == 0)
        return juceDescriptor().extension_data (uri);
    return nullptr;
}

LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor,
                            const char* pluginUri,
                            const char* bundle,
                            LV2UI_Write_Function write,
                            LV2UI_Controller controller,
                            LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<const LV2_Feature*> forJuce;
    LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, nullptr };
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
    {
        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
        {
            instanceAccess.data = Instance::from ((*f)->data).juceHandle();
            forJuce.push_back (&instanceAccess);
        }
        else
            forJuce.push_back (*f);
    }
    forJuce.push_back (nullptr);
    const auto* juceUi = juce_lv2ui_descriptor (0);
    return juceUi->instantiate (juceUi, pluginUri, bundle, write, controller, widget, forJuce.data());
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = []
    {
        auto d = juceDescriptor();
        d.instantiate = Instance::instantiate;
        d.connect_port = [] (LV2_Handle h, uint32_t port, void* data) { Instance::from (h).connect (port, data); };
        d.activate = [] (LV2_Handle h) { juceDescriptor().activate (Instance::from (h).juceHandle()); };
        d.run = [] (LV2_Handle h, uint32_t samples) { Instance::from (h).run (samples); };
        d.deactivate = [] (LV2_Handle h) { juceDescriptor().deactivate (Instance::from (h).juceHandle()); };
        d.cleanup = [] (LV2_Handle h) { delete &Instance::from (h); };
        d.extension_data = extensionData;
        return d;
    }();
    return index == 0 ? &descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor = []
    {
        auto d = *juce_lv2ui_descriptor (0);
        d.instantiate = instantiateUi;
        return d;
    }();
    return index == 0 ? &descriptor : nullptr;
}
