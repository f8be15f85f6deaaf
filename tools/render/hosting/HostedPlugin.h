#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace render
{
// One instance of a VST3 plug-in, loaded from its bundle the way a host does
// it: scan the bundle, then instantiate the description the scan found.
class HostedPlugin
{
public:
    // Null, with the reason in error, when the bundle cannot be scanned or
    // instantiated.
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, juce::String& error);

    juce::AudioPluginInstance& instance() noexcept { return *plugin; }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

    // One or two channels in and out; false when the plug-in refuses the layout.
    bool setChannels (int numChannels);

    // Prepares for a rate and a block size and returns the latency the host
    // then sees. Preparing again at the same settings starts from silence.
    int prepare (double sampleRate, int blockSize);

    // The plug-in's own state blob, unwrapped from what the host stores.
    juce::MemoryBlock getPluginState();
    // Restores the plug-in from its own state blob, as a host restores a project.
    void setPluginState (const juce::MemoryBlock& blob);

private:
    HostedPlugin() = default;

    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// JUCE's hosts keep a VST3 state as an XML document holding the component's
// and the controller's streams; these convert between that and the plug-in's
// own blob (the component stream without the framework's private trailer).
juce::MemoryBlock pluginBlobFromHostState (const juce::MemoryBlock& hostState);
juce::MemoryBlock hostStateFromPluginBlob (const juce::MemoryBlock& blob);
} // namespace render
