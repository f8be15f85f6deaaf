#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace bundlehost
{
// One instance of the VST3 plug-in in a bundle, loaded through JUCE's VST3
// hosting as a music program loads it.
class HostedBundle
{
public:
    // Null, with the reason in error, when the bundle cannot be scanned or
    // instantiated.
    static std::unique_ptr<HostedBundle> load (const juce::File& bundle, juce::String& error);

    juce::AudioPluginInstance& instance() noexcept { return *plugin; }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

    // The parameter whose name is given, or null.
    juce::AudioProcessorParameter* findParameter (const juce::String& name) const;

    // "NAME=TEXT": sets the parameter from its text as a host's text entry
    // does. False, with the reason in error, for an unknown name or a
    // malformed setting.
    bool applySetting (const juce::String& setting, juce::String& error);

    // The whole state as the host keeps it in a project (the component's
    // and the controller's streams).
    juce::MemoryBlock saveState();
    bool restoreState (const juce::File& file, juce::String& error);

private:
    HostedBundle() = default;

    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace bundlehost
