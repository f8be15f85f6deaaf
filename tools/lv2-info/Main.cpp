// orvo-lv2-info [--bundle FOLDER] [URI]
//
// Finds the plug-in the way an LV2 host does (everything on the LV2 path, or
// one bundle folder), then prints its identity, ports, parameters and the
// latency it reports at the common rates.

#include "Lv2Host.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;

const char* direction (const lv2host::PortInfo& port)
{
    return port.isInput ? "in " : "out";
}

const char* kind (const lv2host::PortInfo& port)
{
    if (port.isAudio)
        return "audio";
    if (port.isAtom)
        return "atom";
    return port.isControl ? "control" : "other";
}

void printPlugin (const lv2host::PluginInfo& info)
{
    std::printf ("LV2 plug-in  %s\n", info.uri.c_str());
    std::printf ("Name         %s\n", info.name.c_str());
    std::printf ("Maker        %s\n", info.author.c_str());
    std::printf ("Class        %s\n", info.pluginClass.c_str());
    std::printf ("Version      %s\n", info.version.c_str());
    std::printf ("Bundle       %s\n", info.bundle.c_str());
    std::printf ("\nPorts\n");
    for (size_t i = 0; i < info.ports.size(); ++i)
    {
        const auto& port = info.ports[i];
        std::printf ("  %2zu  %s %-7s  %-14s %s%s\n",
                     i,
                     direction (port),
                     kind (port),
                     port.symbol.c_str(),
                     port.name.c_str(),
                     (int) i == info.latencyPort ? "  (reports the latency)" : "");
    }
    std::printf ("\nParameters (set through the control input, patch:Set)\n");
    for (const auto& p : info.parameters)
    {
        const auto id = p.uri.substr (p.uri.rfind (':') + 1);
        std::printf ("  %-12s %-16s %-5s default %-7g range %g to %g%s%s",
                     id.c_str(),
                     p.label.c_str(),
                     p.type.c_str(),
                     p.defaultValue,
                     p.minimum,
                     p.maximum,
                     p.unit.empty() ? "" : "  units:",
                     p.unit.c_str());
        for (size_t i = 0; i < p.scalePoints.size(); ++i)
            std::printf ("%s%s=%g", i == 0 ? " [" : ", ", p.scalePoints[i].label.c_str(), p.scalePoints[i].value);
        std::printf ("%s\n", p.scalePoints.empty() ? "" : "]");
    }
}

// The latency port is written by run, so each rate gets one block of silence.
bool printLatency (lv2host::World& world, const LilvPlugin* plugin)
{
    std::printf ("\nLatency");
    std::vector<float> silence (blockSize, 0.0f), left (blockSize), right (blockSize);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::string error;
        auto instance = lv2host::Instance::create (world, plugin, rate, blockSize, error);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "\norvo-lv2-info: %s\n", error.c_str());
            return false;
        }
        instance->run (silence.data(), silence.data(), left.data(), right.data(), blockSize);
        std::printf ("  %g kHz: %d samples", rate / 1000.0, instance->latency());
    }
    std::printf ("\n");
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::string bundle, uri = ORVO_LV2_URI;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--bundle" && i + 1 < argc)
            bundle = argv[++i];
        else if (arg.rfind ("--", 0) != 0)
            uri = arg;
        else
        {
            std::fprintf (stderr, "usage: orvo-lv2-info [--bundle FOLDER] [URI]\n");
            return 2;
        }
    }

    lv2host::World world;
    if (bundle.empty())
        world.loadInstalled();
    else
        world.loadBundle (bundle);

    const auto* plugin = world.find (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr,
                      "orvo-lv2-info: no LV2 plug-in %s found %s\n",
                      uri.c_str(),
                      bundle.empty() ? "on the LV2 path (LV2_PATH, ~/.lv2, /usr/lib/lv2)" : ("in " + bundle).c_str());
        return 1;
    }
    printPlugin (world.describe (plugin));
    return printLatency (world, plugin) ? 0 : 1;
}
