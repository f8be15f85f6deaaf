/*
 * Wraps one JUCE-hosted instance of a VST3 bundle. load scans the bundle with VST3PluginFormat,
 * keeps the first description it finds and instantiates it, returning null with error set on any
 * failure. The other methods then work on that instance, either by parameter name or through its
 * state blob.
 */
#include "HostedBundle.h"

#include "FactoryDump.h"

namespace bundlehost
{
std::unique_ptr<HostedBundle> HostedBundle::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.isDirectory())
    {
        error = "no bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    // JUCE 7 finds a bundle by its folder on Linux but by the module inside
    // it on Windows.
#if JUCE_WINDOWS
    const auto identifier = moduleFileOf (bundle).getFullPathName();
#else
    const auto identifier = bundle.getFullPathName();
#endif
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // When the bundle yields several descriptions, only the first one is used.
    std::unique_ptr<HostedBundle> hosted (new HostedBundle());
    hosted->pluginDescription = *found.getFirst();
    juce::String createError;
    // The instance is created at 44100 Hz with 512-sample blocks; describeHosted and render
    // prepare it again at their own settings.
    hosted->plugin = format.createInstanceFromDescription (hosted->pluginDescription, 44100.0, 512, createError);
    if (hosted->plugin == nullptr)
    {
        error = "cannot instantiate the plug-in: " + createError;
        return nullptr;
    }
    return hosted;
}

juce::AudioProcessorParameter* HostedBundle::findParameter (const juce::String& name) const
{
    for (auto* parameter : plugin->getParameters())
        if (parameter->getName (1024) == name)
            return parameter;
    return nullptr;
}

bool HostedBundle::applySetting (const juce::String& setting, juce::String& error)
{
    // Splits at the first '=', so Mix=50 % gives the name Mix and the text "50 %", A=b=c gives the
    // text b=c, and an empty text is allowed.
    const auto name = setting.upToFirstOccurrenceOf ("=", false, false);
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false);
    if (name.isEmpty() || ! setting.containsChar ('='))
    {
        error = "a setting reads NAME=TEXT, not \"" + setting + "\"";
        return false;
    }
    auto* parameter = findParameter (name);
    if (parameter == nullptr)
    {
        error = "the plug-in has no parameter named \"" + name + "\"";
        return false;
    }
    // The parameter turns the text into a normalised value, and the host is notified of the change
    // just as for a user edit.
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

juce::MemoryBlock HostedBundle::saveState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

bool HostedBundle::restoreState (const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;
    // Both an unreadable file and an empty one are rejected before the plug-in sees any data.
    if (! file.loadFileAsData (state) || state.isEmpty())
    {
        error = "cannot read a state from " + file.getFullPathName();
        return false;
    }
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    return true;
}
} // namespace bundlehost
