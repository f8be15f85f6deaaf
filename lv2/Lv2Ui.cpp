// Embeds the processor's editor as an LV2 UI inside the host's parent window and reaches the
// running Lv2Plugin directly through instance-access. instantiate gathers the features and builds
// an EmbeddedEditor. That object owns the editor component and an EditorPortWriter, which listens
// to the port parameters and reports changes and gestures made in the editor to the host. Size
// flows outward from the editor: its own resizes go to the host through ui:resize, while resizes
// from the host arrive through the extension data and are applied under a flag so they are not
// echoed back. On Linux and BSD the host's idle calls drive JUCE's shared event loop.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "lv2/Lv2Ui.h"

#include "lv2/Lv2Plugin.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <optional>

namespace lv2
{
namespace
{
// Returns the data of the first feature with the given URI, or null when the array is null or
// lacks it.
const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

// Sends the editor's changes to the host as port writes. A change made on
// the thread that is applying the host's port values came from the host;
// one made off the UI thread (a restore elsewhere) cannot be written, as
// the host takes writes on its UI thread only.
class EditorPortWriter : private juce::AudioProcessorParameter::Listener
{
public:
    // The writer listens to every port parameter from construction until destruction. parameters
    // has the same order as portParameters, so entry i is control port firstControl + i.
    EditorPortWriter (Lv2Plugin& p, LV2UI_Write_Function w, LV2UI_Controller c, const LV2UI_Touch* t)
        : plugin (p)
        , write (w)
        , controller (c)
        , touch (t)
        , parameters (portParameters (p.processor()))
    {
        for (auto* parameter : parameters)
            parameter->addListener (this);
    }

    ~EditorPortWriter() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

private:
    // Maps a processor parameter index to its port through the parameter's position in parameters,
    // with a linear search on each change. A parameter that has no port gives nullopt.
    std::optional<uint32_t> portFor (int parameterIndex) const
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i]->getParameterIndex() == parameterIndex)
                return plugin.ports().firstControl() + (uint32_t) i;
        return std::nullopt;
    }

    bool fromEditor() const
    {
        // isApplyingOnThisThread is checked first so that a change the control ports make from the
        // host's values is not written back. The message-thread test keeps writes on the host's UI
        // thread.
        return ! plugin.controls().isApplyingOnThisThread() && juce::MessageManager::existsAndIsCurrentThread();
    }

    void parameterValueChanged (int parameterIndex, float normalised) override
    {
        const auto port = portFor (parameterIndex);
        if (! port || ! fromEditor())
            return;
        // The port's position gives the parameter back, and portValue turns the normalised value
        // into the port's value. Format 0 sends one float as a plain control-port write.
        const float value = ControlPorts::portValue (*parameters[*port - plugin.ports().firstControl()], normalised);
        write (controller, *port, sizeof (float), 0, &value);
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        const auto port = portFor (parameterIndex);
        // Gestures need the optional ui:touch feature and its function. Without them, begin and
        // end are dropped while value writes still go out.
        if (port && touch != nullptr && touch->touch != nullptr && fromEditor())
            touch->touch (touch->handle, *port, starting);
    }

    Lv2Plugin& plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Touch* touch;
    std::vector<juce::RangedAudioParameter*> parameters;
};

std::optional<float> scaleFactorOption (const LV2_URID_Map* map, const LV2_Options_Option* options)
{
    if (map == nullptr || options == nullptr)
        return std::nullopt;
    const auto key = map->map (map->handle, LV2_UI__scaleFactor);
    const auto floatType = map->map (map->handle, LV2_ATOM__Float);
    // Scans up to the zero key that ends the array and takes the first float scale factor between
    // 0.25 and 8. A wrong type or size, or a value out of range, is skipped and the scan goes on;
    // memcpy reads the value without relying on its alignment.
    for (auto* o = options; o->key != 0; ++o)
        if (o->key == key && o->type == floatType && o->size == sizeof (float) && o->value != nullptr)
        {
            float scale;
            std::memcpy (&scale, o->value, sizeof scale);
            if (scale >= 0.25f && scale <= 8.0f)
                return scale;
        }
    return std::nullopt;
}

// The editor inside the host's window, sized by the editor; the host's
// resizes go the other way.
class EmbeddedEditor : private juce::Component, private juce::ComponentListener
{
public:
    EmbeddedEditor (Lv2Plugin& p,
                    LV2UI_Write_Function write,
                    LV2UI_Controller controller,
                    LV2UI_Widget parent,
                    const LV2UI_Resize* resize,
                    const LV2UI_Touch* touch,
                    std::optional<float> scale,
                    LV2UI_Widget* widget)
        : plugin (p)
        , writer (p, write, controller, touch)
        , resizeFeature (resize)
        , scaleFactor (scale)
        , editor (p.processor().createEditorIfNeeded())
    {
        // With no editor, the object stays empty, isValid reports false and instantiate returns
        // null; the destructor then has nothing to undo.
        if (editor == nullptr)
            return;
        addAndMakeVisible (*editor);
        setSize (editor->getWidth(), editor->getHeight());
        setOpaque (true);
        // The component is hidden and taken off any desktop before it becomes a child of the
        // host's parent window. Only then is its window handle given to the host and the component
        // shown.
        setVisible (false);
        removeFromDesktop();
        addToDesktop (0, parent);
        // Registered so that the editor's own resizes reach componentMovedOrResized and go on to
        // the host.
        editor->addComponentListener (this);
        *widget = getWindowHandle();
        setVisible (true);
        // The scale goes on before the first size request, so the host is asked for the scaled
        // size. At 1.5, a 400x300 editor asks for 600x450.
        editor->setScaleFactor (scaleFactor.value_or (1.0f));
        requestResize();
    }

    ~EmbeddedEditor() override
    {
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The processor is told its editor is going; the unique_ptr deletes the editor after
            // this body.
            plugin.processor().editorBeingDeleted (editor.get());
        }
    }

    bool isValid() const noexcept { return editor != nullptr; }

    int hostResize (int width, int height)
    {
        // The flag stays set for the call, so the editor resize that follows through resized is
        // not reported back to the host. The call always returns 0.
        const juce::ScopedValueSetter<bool> scope (hostRequestedResize, true);
        setSize (width, height);
        return 0;
    }

    void idle()
    {
#if JUCE_LINUX || JUCE_BSD
        // The host's idle calls are what process the shared event loop's pending events here.
        eventLoop->processPendingEvents();
#endif
    }

private:
    void resized() override
    {
        // Fits the editor to this component in the editor's own scaled coordinates: at scale 1.5,
        // a host size of 600x450 asks the editor for 400x300, which setBoundsConstrained may
        // change to fit the editor's limits. The flag keeps that resize from triggering
        // requestResize.
        const juce::ScopedValueSetter<bool> scope (hostRequestedResize, true);
        if (editor != nullptr)
        {
            const auto area = editor->getLocalArea (this, getLocalBounds());
            editor->setBoundsConstrained ({ area.getWidth(), area.getHeight() });
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Only resizes the editor makes on its own go to the host; moves, and resizes made while
        // the flag is set, are ignored.
        if (! hostRequestedResize && wasResized)
            requestResize();
    }

    void requestResize()
    {
        // The editor's bounds in this component's coordinates include its scale. The host is told
        // first, and this component then takes the same size.
        const auto bounds = getLocalArea (editor.get(), editor->getLocalBounds());
        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());
        setSize (bounds.getWidth(), bounds.getHeight());
        repaint();
    }

#if JUCE_LINUX || JUCE_BSD
    // Each UI holds the shared loop, so the loop exists for as long as any instance does.
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
#endif
    Lv2Plugin& plugin;
    EditorPortWriter writer;
    const LV2UI_Resize* resizeFeature;
    std::optional<float> scaleFactor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool hostRequestedResize = false;
};

LV2UI_Handle instantiate (const LV2UI_Descriptor*,
                          const char*,
                          const char*,
                          LV2UI_Write_Function write,
                          LV2UI_Controller controller,
                          LV2UI_Widget* widget,
                          const LV2_Feature* const* features)
{
#if JUCE_LINUX || JUCE_BSD
    // The local reference keeps the shared event loop alive for the whole call, including while a
    // UI that failed is destroyed.
    const juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
#endif
    auto* plugin = static_cast<Lv2Plugin*> (const_cast<void*> (featureData (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (featureData (features, LV2_UI__parent));
    // The instance, a parent window, a write function and a widget slot are required. Resize,
    // touch, map and options are optional and arrive as null when absent.
    if (plugin == nullptr || parent == nullptr || write == nullptr || widget == nullptr)
        return nullptr;
    const auto* map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options));
    auto ui =
        std::make_unique<EmbeddedEditor> (*plugin,
                                          write,
                                          controller,
                                          parent,
                                          static_cast<const LV2UI_Resize*> (featureData (features, LV2_UI__resize)),
                                          static_cast<const LV2UI_Touch*> (featureData (features, LV2_UI__touch)),
                                          scaleFactorOption (map, options),
                                          widget);
    // release hands ownership to the host, which gives it back through cleanup; an invalid UI is
    // destroyed here.
    return ui->isValid() ? ui.release() : nullptr;
}

void cleanup (LV2UI_Handle ui)
{
#if JUCE_LINUX || JUCE_BSD
    // The local reference keeps the shared loop alive while the editor and its own reference are
    // destroyed.
    const juce::SharedResourcePointer<juce::HostDrivenEventLoop> eventLoop;
#endif
    delete static_cast<EmbeddedEditor*> (ui);
}

// The editor follows the processor, not the ports.
void portEvent (LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

// A host calls the resize extension with the UI's own handle.
const void* extensionData (const char* uri)
{
    // Both structures are function statics, so the returned pointers outlive the call and are
    // shared by every instance. Each callback casts the handle it receives back to the
    // EmbeddedEditor.
    static LV2UI_Resize resize{ nullptr, [] (LV2UI_Feature_Handle ui, int width, int height) {
                                   return static_cast<EmbeddedEditor*> (ui)->hostResize (width, height);
                               } };
    static LV2UI_Idle_Interface idle{ [] (LV2UI_Handle ui)
                                      {
                                          // Returning 0 tells the host the UI is still open.
                                          static_cast<EmbeddedEditor*> (ui)->idle();
                                          return 0;
                                      } };
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idle;
    return nullptr;
}
} // namespace

const LV2UI_Descriptor& uiDescriptor (const char* uri)
{
    // The descriptor is built on the first call and keeps that call's URI for every later call, so
    // the string must stay valid as long as the descriptor is used.
    static const LV2UI_Descriptor descriptor{ uri, instantiate, cleanup, portEvent, extensionData };
    return descriptor;
}
} // namespace lv2
