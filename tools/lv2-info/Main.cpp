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
// One block size serves every instance that printLatency creates and the single block of silence
// run at each rate.
constexpr int blockSize = 512;

// Both labels are three characters wide ("in " carries a trailing space) so the kind column lines
// up under every port.
const char* direction (const lv2host::PortInfo& port)
{
    return port.isInput ? "in " : "out";
}

// The checks run in order, so a port flagged both audio and control prints as audio; a port with
// none of the three flags prints as "other".
const char* kind (const lv2host::PortInfo& port)
{
    if (port.isAudio)
        return "audio";
    if (port.isAtom)
        return "atom";
    return port.isControl ? "control" : "other";
}

// Ports print in the order of info.ports, and the printed index is the position in that vector.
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
        // Columns are left-aligned at fixed widths (kind 7, symbol 14, name 16), so a longer
        // symbol or name pushes the rest of that row to the right instead of being cut.
        std::printf ("  %2zu  %s %-7s  %-14s %-16s",
                     i,
                     direction (port),
                     kind (port),
                     port.symbol.c_str(),
                     port.name.c_str());
        // Only the port whose position equals info.latencyPort gets the note; it is an output, so
        // it never reaches the range branch below.
        if ((int) i == info.latencyPort)
            std::printf ("  (reports the latency)");
        else if (port.isControl && port.isInput)
        {
            // Range details are printed only for input controls; %g keeps 0.5 as "0.5" and 1000 as
            // "1000", without trailing zeros.
            std::printf (" default %-7g range %g to %g", port.defaultValue, port.minimum, port.maximum);
            if (! port.unit.empty())
                std::printf ("  units:%s", port.unit.c_str());
            for (const auto& property : port.properties)
                std::printf ("  %s", property.c_str());
            // The first scale point opens with "  [" and each later one with ", ", so two points
            // print as "  [Off=0, On=1]"; the closing bracket comes from the check below.
            for (size_t s = 0; s < port.scalePoints.size(); ++s)
                std::printf ("%s%s=%g",
                             s == 0 ? "  [" : ", ",
                             port.scalePoints[s].label.c_str(),
                             port.scalePoints[s].value);
            if (! port.scalePoints.empty())
                std::printf ("]");
        }
        std::printf ("\n");
    }
    // Patch properties are only counted here, not listed.
    if (! info.writableProperties.empty())
        std::printf ("\n%zu parameters as patch properties besides the ports\n", info.writableProperties.size());
}

// The latency port is written by run, so each rate gets one block of silence.
bool printLatency (lv2host::World& world, const LilvPlugin* plugin)
{
    // Every rate is appended to this one "Latency" line, and the newline comes only after the last
    // rate.
    std::printf ("\nLatency");
    // The same silent buffer is passed as both input channels, and left and right only receive
    // output that is never read.
    std::vector<float> silence (blockSize, 0.0f), left (blockSize), right (blockSize);
    // Each rate gets a fresh instance, so the latency printed for a rate comes from an instance
    // created at that rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::string error;
        auto instance = lv2host::Instance::create (world, plugin, rate, blockSize, error);
        // The first rate that fails stops the loop and leaves the rates already printed on the
        // line, which is why the error starts with a newline.
        if (instance == nullptr)
        {
            std::fprintf (stderr, "\norvo-lv2-info: %s\n", error.c_str());
            return false;
        }
        instance->run (silence.data(), silence.data(), left.data(), right.data(), blockSize);
        // The kHz figure uses %g, so 44100 prints as "44.1 kHz" and 48000 as "48 kHz".
        std::printf ("  %g kHz: %d samples", rate / 1000.0, instance->latency());
    }
    std::printf ("\n");
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // Without a positional argument, the URI is the one compiled in as ORVO_LV2_URI.
    std::string bundle, uri = ORVO_LV2_URI;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // A "--bundle" with no folder after it fails this test and then the "--" test, so it
        // prints the usage; a later positional argument replaces an earlier one.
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

    // loadInstalled searches the whole LV2 path; loadBundle restricts the search to the one
    // folder.
    lv2host::World world;
    if (bundle.empty())
        world.loadInstalled();
    else
        world.loadBundle (bundle);

    const auto* plugin = world.find (uri);
    // A null result means no loaded plug-in has this URI; the message names the places that were
    // searched.
    if (plugin == nullptr)
    {
        std::fprintf (stderr,
                      "orvo-lv2-info: no LV2 plug-in %s found %s\n",
                      uri.c_str(),
                      bundle.empty() ? "on the LV2 path (LV2_PATH, ~/.lv2, /usr/lib/lv2)" : ("in " + bundle).c_str());
        return 1;
    }
    printPlugin (world.describe (plugin));
    // Exit codes are 0 on success, 1 when the plug-in is not found or an instance cannot be
    // created, and 2 for bad arguments.
    return printLatency (world, plugin) ? 0 : 1;
}
