/*
 * Builds a plain-text report of what a host sees when it loads a VST3 bundle. describeHostView
 * loads one instance through HostedPlugin, then appends in a fixed order: identity from the scan's
 * description, the factory listing read on its own by readFactory, buses and accepted layouts,
 * latency for each rate in infoSampleRates, tail, MIDI and editor flags, programs, the bypass
 * parameter and the parameter table. The helpers in the anonymous namespace each build one section
 * and share no state. The latency loop leaves the instance prepared, so it is released before the
 * remaining queries.
 */
#include "tools/render/hosting/HostView.h"

#include "tools/render/hosting/FactoryInfo.h"
#include "tools/render/hosting/HostedPlugin.h"

namespace render
{
namespace
{
// Block size passed to prepare for every latency reading; the report gives latency per sample rate
// only.
constexpr int infoBlockSize = 512;
// Maximum length asked of getName and getText, so that very long names come back shortened by the
// parameter.
constexpr int nameLength = 64;

// Each bus on one side becomes its quoted name and current layout, with " (disabled)" when it is
// off; a null bus is skipped, and a side with no buses reads "none".
juce::String describeBuses (juce::AudioProcessor& p, bool isInput)
{
    juce::StringArray buses;
    for (int i = 0; i < p.getBusCount (isInput); ++i)
        if (auto* bus = p.getBus (isInput, i))
            buses.add ("\"" + bus->getName() + "\" " + bus->getCurrentLayout().getDescription()
                       + (bus->isEnabled() ? "" : " (disabled)"));
    return buses.isEmpty() ? juce::String ("none") : buses.joinIntoString (", ");
}

// Tries the four single-bus pairs of mono and stereo and lists those the instance accepts, e.g.
// "mono -> mono, stereo -> stereo". checkBusesLayoutSupported only asks, so the current layout is
// left as it is; an empty string means no pair was accepted.
juce::String describeLayouts (HostedPlugin& hosted)
{
    juce::StringArray accepted;
    const std::pair<juce::AudioChannelSet, const char*> sets[] = {
        { juce::AudioChannelSet::mono(), "mono" },
        { juce::AudioChannelSet::stereo(), "stereo" },
    };
    for (const auto& [in, inName] : sets)
        for (const auto& [out, outName] : sets)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in);
            layout.outputBuses.add (out);
            if (hosted.instance().checkBusesLayoutSupported (layout))
                accepted.add (juce::String (inName) + " -> " + outName);
        }
    return accepted.joinIntoString (", ");
}

// A failure here goes into the report as the factory line instead of being returned, so the rest
// of the report still follows.
void describeFactory (const juce::File& bundle, juce::String& text)
{
    FactoryInfo info;
    juce::String error;
    if (! readFactory (bundle, info, error))
    {
        text << "Factory: " << error << "\n";
        return;
    }

    text << "Factory: vendor \"" << info.vendor << "\", url \"" << info.url << "\", e-mail \"" << info.email
         << "\", flags 0x" << juce::String::toHexString (info.flags) << "\n";
    for (const auto& c : info.classes)
    {
        text << "  class \"" << c.name << "\"  category \"" << c.category << "\"\n"
             << "    ID " << formatClassId (c.classId) << "\n"
             << "    cardinality 0x" << juce::String::toHexString (c.cardinality).toUpperCase();
        // The IPluginFactory2 fields are printed only when the factory offered them; otherwise the
        // class line ends after the cardinality.
        if (c.hasInfo2)
            text << ", sub-categories \"" << c.subCategories << "\", vendor \"" << c.vendor << "\", version \""
                 << c.version << "\", SDK \"" << c.sdkVersion << "\", class flags 0x"
                 << juce::String::toHexString ((int) c.classFlags);
        text << "\n";
    }
    // Shown only when readFactory could read program lists through IUnitInfo; the JUCE host's
    // program count further down comes from a different path.
    if (info.hasUnitInfo)
        text << "Program lists (IUnitInfo): " << info.programListCount << ", programs \""
             << info.programNames.joinIntoString ("\", \"") << "\"\n";
}
} // namespace

// Text is appended to, never cleared; error is set only when loading fails, and then nothing has
// been appended.
bool describeHostView (const juce::File& bundle, juce::String& text, juce::String& error)
{
    auto hosted = HostedPlugin::load (bundle, error);
    if (hosted == nullptr)
        return false;

    const auto& d = hosted->description();
    auto& p = hosted->instance();

    text << "What a host sees in " << bundle.getFullPathName() << "\n";
    text << "Plug-in: \"" << d.name << "\" by \"" << d.manufacturerName << "\", version \"" << d.version
         << "\", format " << d.pluginFormatName << ", category \"" << d.category << "\"\n";
    describeFactory (bundle, text);

    text << "Buses: in " << describeBuses (p, true) << "; out " << describeBuses (p, false) << "\n";
    text << "Accepted layouts: " << describeLayouts (*hosted) << "\n";

    text << "Latency:";
    // prepare releases and prepares twice at each rate, so every figure is the latency read back
    // after a full activation, e.g. three readings for 44.1, 48 and 96 kHz.
    for (auto rate : infoSampleRates)
        text << "  " << juce::String (rate / 1000.0, 1) << " kHz: " << hosted->prepare (rate, infoBlockSize)
             << " samples";
    // The last rate leaves the instance active; releasing it here keeps the later queries on an
    // inactive instance.
    p.releaseResources();
    text << "\n";

    text << "Tail: " << p.getTailLengthSeconds() << " s; MIDI in/out: " << (p.acceptsMidi() ? "yes" : "no") << "/"
         << (p.producesMidi() ? "yes" : "no") << "; editor: " << (p.hasEditor() ? "yes" : "no") << "\n";
    text << "Programs through the JUCE host: " << p.getNumPrograms();
    if (p.getNumPrograms() > 0)
        text << " (\"" << p.getProgramName (0) << "\")";
    text << " (JUCE's host lists programs only through a program-change parameter)\n";

    const auto* bypass = p.getBypassParameter();
    text << "Host bypass: " << (bypass != nullptr ? "\"" + bypass->getName (nameLength) + "\"" : juce::String ("none"))
         << "\n";

    const auto& params = p.getParameters();
    text << "Parameters (" << params.size() << "): name, default, label\n";
    for (auto* param : params)
    {
        // One-based index right-aligned in two columns, name padded to 16 and default text
        // right-aligned to 10, so short entries line up and longer ones push the columns out.
        text << "  " << juce::String (param->getParameterIndex() + 1).paddedLeft (' ', 2) << "  "
             << param->getName (nameLength).paddedRight (' ', 16) << " "
             << param->getText (param->getDefaultValue(), nameLength).paddedLeft (' ', 10);
        if (param->getLabel().isNotEmpty())
            text << " " << param->getLabel();
        text << "\n";
    }
    return true;
}
} // namespace render
