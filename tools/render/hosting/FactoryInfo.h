#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace render
{
// One class as a VST3 module's factory publishes it.
struct FactoryClass
{
    std::array<std::uint8_t, 16> classId{};
    int cardinality = 0;
    juce::String category, name;
    bool hasInfo2 = false; // the fields below come from IPluginFactory2
    std::uint32_t classFlags = 0;
    juce::String subCategories, vendor, version, sdkVersion;
};

struct FactoryInfo
{
    juce::String vendor, url, email;
    int flags = 0;
    std::vector<FactoryClass> classes;

    // The controller's program lists as a host reads them (IUnitInfo), with
    // the component and controller created and connected.
    bool hasUnitInfo = false;
    int programListCount = 0;
    juce::StringArray programNames; // of the first list
};

// The shared library inside a bundle for this machine.
juce::File moduleFileOf (const juce::File& bundle);

// Opens the bundle's module as a host does (entry call, GetPluginFactory,
// exit call) and reads every class the factory publishes. On failure returns
// false and says why in error.
bool readFactory (const juce::File& bundle, FactoryInfo& info, juce::String& error);

// "ABCDEF01 9182FAEB ..." as hosts print class IDs, plus the printable bytes.
juce::String formatClassId (const std::array<std::uint8_t, 16>& id);
} // namespace render
