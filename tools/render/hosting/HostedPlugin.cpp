/*
 * Loads a VST3 plug-in the way a JUCE host does and converts its saved state. load scans the
 * bundle with VST3PluginFormat and instantiates the first description found, at a fixed rate and
 * block size; the returned HostedPlugin owns that instance. setChannels and prepare then drive the
 * instance's bus layout and activation. getPluginState and setPluginState pass through
 * pluginBlobFromHostState and hostStateFromPluginBlob, which wrap the component stream in the
 * host's XML document and strip the framework's private trailer from it on the way out.
 */
#include "tools/render/hosting/HostedPlugin.h"

namespace render
{
namespace
{
constexpr const char* hostStateTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
// The framework appends its private data to the component stream, followed by
// the data's size and this marker.
constexpr const char* privateDataMarker = "JUCEPrivateData";

// The plug-in has been measured with these before a block is processed.
constexpr double scanSampleRate = 48000.0;
constexpr int scanBlockSize = 512;

// The trailer counts the marker, two 64-bit fields and privateSize bytes. Example: a 1000-byte
// stream with a 15-byte marker and privateSize 100 loses 15 + 16 + 100 = 131 bytes and keeps 869.
// A stream too short for that frame, or one not ending with the marker, is returned whole.
juce::MemoryBlock withoutPrivateTrailer (const juce::MemoryBlock& stream)
{
    const auto markerSize = std::strlen (privateDataMarker);
    const auto size = stream.getSize();
    if (size < markerSize + 2 * sizeof (juce::int64))
        return stream;

    const auto* bytes = static_cast<const char*> (stream.getData());
    if (std::memcmp (bytes + size - markerSize, privateDataMarker, markerSize) != 0)
        return stream;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, bytes + size - markerSize - sizeof (privateSize), sizeof (privateSize));
    // The size is read as little-endian; swapIfBigEndian makes the read the same on either byte
    // order.
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    const auto trailer = markerSize + 2 * sizeof (juce::int64) + privateSize;
    // A recorded size larger than the stream is taken as no trailer, and nothing is cut.
    if (trailer > size)
        return stream;
    return juce::MemoryBlock (bytes, size - trailer);
}
} // namespace

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no VST3 bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Only the first description is used, so a bundle publishing several classes is hosted by its
    // first.
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        error = "the scan found no plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin());
    hosted->pluginDescription = *found.getFirst();
    hosted->plugin =
        format.createInstanceFromDescription (hosted->pluginDescription, scanSampleRate, scanBlockSize, error);
    if (hosted->plugin == nullptr)
    {
        // The format may fail without filling error; a generic message keeps error non-empty
        // whenever null is returned.
        if (error.isEmpty())
            error = "the plug-in in " + bundle.getFullPathName() + " could not be instantiated";
        return nullptr;
    }
    return hosted;
}

bool HostedPlugin::setChannels (int numChannels)
{
    // Only bus 0 on each side is changed, and other buses keep their layouts; any count other than
    // 1 or 2 is refused.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (numChannels < 1 || numChannels > 2)
        return false;

    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;

    // When the layout already matches, the instance is not released, so its prepared state
    // survives.
    if (plugin->getBusesLayout() == layout)
        return true;
    // The instance is left released after a change; the next prepare activates it again.
    plugin->releaseResources();
    return plugin->setBusesLayout (layout);
}

int HostedPlugin::prepare (double sampleRate, int blockSize)
{
    // Releasing first makes every render start from silence; the second
    // preparation makes the host read back the latency the plug-in reported
    // while it was activated by the first.
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, blockSize);
    plugin->releaseResources();
    plugin->prepareToPlay (sampleRate, blockSize);
    return plugin->getLatencySamples();
}

juce::MemoryBlock HostedPlugin::getPluginState()
{
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    return pluginBlobFromHostState (hostState);
}

void HostedPlugin::setPluginState (const juce::MemoryBlock& blob)
{
    const auto hostState = hostStateFromPluginBlob (blob);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
}

juce::MemoryBlock pluginBlobFromHostState (const juce::MemoryBlock& hostState)
{
    // Anything but the host's XML document with a component child holding valid base64 gives an
    // empty block rather than an error.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (xml == nullptr || ! xml->hasTagName (hostStateTag))
        return {};

    const auto* component = xml->getChildByName (componentTag);
    if (component == nullptr)
        return {};

    juce::MemoryBlock stream;
    if (! stream.fromBase64Encoding (component->getAllSubText()))
        return {};
    return withoutPrivateTrailer (stream);
}

juce::MemoryBlock hostStateFromPluginBlob (const juce::MemoryBlock& blob)
{
    juce::XmlElement state (hostStateTag);
    // Only the component stream is written, as base64 text under the same tags
    // pluginBlobFromHostState reads; the document carries no controller stream.
    state.createNewChildElement (componentTag)->addTextElement (blob.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}
} // namespace render
