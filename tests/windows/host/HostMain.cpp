// orvo-bundle-host: drives a VST3 bundle through JUCE's hosting, built alike
// for Linux and Windows so that what each build of the plug-in shows a host
// can be compared line for line and sample for sample.
//
//   orvo-bundle-host identity BUNDLE
//   orvo-bundle-host params BUNDLE [--state FILE] [--set NAME=TEXT ...]
//   orvo-bundle-host save-state BUNDLE OUT [--set NAME=TEXT ...]
//   orvo-bundle-host render BUNDLE IN.wav OUT.wav [--block N] [--stack-shift BYTES]
//                    [--state FILE] [--set NAME=TEXT ...]
//   orvo-bundle-host editor BUNDLE OUT.png [--state FILE] [--set NAME=TEXT ...]
//
// Exit status: 0 done, 1 failed, 2 bad command line.

#include "EditorPicture.h"
#include "FactoryDump.h"
#include "HostedBundle.h"
#include "Render.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>

namespace bundlehost
{
namespace
{
// parse fills these fields from the command line and run reads them. positional holds the bundle
// and file paths in their order, and settings holds the NAME=TEXT strings in the order they were
// given.
struct Options
{
    juce::String command;
    juce::StringArray positional, settings;
    juce::String stateFile;
    // The block size for render is 512 unless --block is given; the stack shift is 0 unless
    // --stack-shift is given.
    int block = 512;
    int stackShift = 0;
};

bool parse (const juce::StringArray& args, Options& options, juce::String& error)
{
    if (args.isEmpty())
    {
        error = "no command";
        return false;
    }
    options.command = args[0];
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // An option takes the next argument only when there is one, and --block and --stack-shift
        // also need all digits; so --block 256 sets 256, while --block x or a trailing --block
        // falls to the error below.
        if (arg == "--set" && hasValue)
            options.settings.add (args[++i]);
        else if (arg == "--state" && hasValue)
            options.stateFile = args[++i];
        else if (arg == "--block" && hasValue && args[i + 1].containsOnly ("0123456789"))
            options.block = args[++i].getIntValue();
        else if (arg == "--stack-shift" && hasValue && args[i + 1].containsOnly ("0123456789"))
            options.stackShift = args[++i].getIntValue();
        else if (arg.startsWith ("--"))
        {
            error = "unknown option or missing value: " + arg;
            return false;
        }
        else
            options.positional.add (arg);
    }
    return true;
}

juce::String number (double value)
{
    char text[64];
    // %.9g gives nine significant digits, enough to round-trip a float, in the same form on both
    // platforms: 0.5 prints as 0.5 and 1.0/3 as 0.333333333.
    std::snprintf (text, sizeof (text), "%.9g", value);
    return text;
}

void print (const juce::StringArray& lines)
{
    for (const auto& line : lines)
        std::cout << line.toStdString() << '\n';
    // Flushes so that all of standard output has been written before the process exits.
    std::cout.flush();
}

juce::StringArray describeHosted (HostedBundle& hosted)
{
    juce::StringArray lines;
    const auto& d = hosted.description();
    lines.add ("plugin.name: " + d.name);
    lines.add ("plugin.descriptiveName: " + d.descriptiveName);
    lines.add ("plugin.manufacturer: " + d.manufacturerName);
    lines.add ("plugin.version: " + d.version);
    lines.add ("plugin.category: " + d.category);
    // JUCE's deprecatedUid is left out: it hashes the class ID's raw bytes,
    // which Windows keeps in another order.
    lines.add ("plugin.uid: " + juce::String::toHexString (d.uniqueId));
    lines.add ("plugin.instrument: " + juce::String ((int) d.isInstrument));
    lines.add ("plugin.channels: " + juce::String (d.numInputChannels) + " in, " + juce::String (d.numOutputChannels)
               + " out");

    auto& plugin = hosted.instance();
    // Three input/output pairs are tried, each as a single-bus layout; the line's value is 1 when
    // the plug-in accepts the layout and 0 when it does not.
    for (const auto& [inSet, outSet] : { std::pair{ juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
                                         std::pair{ juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
                                         std::pair{ juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (inSet);
        layout.outputBuses.add (outSet);
        lines.add ("layout." + inSet.getDescription() + "-" + outSet.getDescription() + ": "
                   + juce::String ((int) plugin.checkBusesLayoutSupported (layout)));
    }

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Each rate is prepared with a 512-sample block and released again before the next rate,
        // so each latency line reflects only that rate.
        plugin.prepareToPlay (rate, 512);
        // The wrapper may announce a new latency through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        lines.add ("latency." + juce::String ((int) rate) + ": " + juce::String (plugin.getLatencySamples()));
        plugin.releaseResources();
    }

    const auto parameters = plugin.getParameters();
    lines.add ("parameters: " + juce::String (parameters.size()));
    for (auto* p : parameters)
    {
        const auto key = "param." + juce::String (p->getParameterIndex()) + ".";
        // Only hosted parameters expose an ID, so other parameters get no id line.
        if (auto* hostedParameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            lines.add (key + "id: " + hostedParameter->getParameterID());
        lines.add (key + "name: " + p->getName (1024));
        lines.add (key + "label: " + p->getLabel());
        lines.add (key + "default: " + number (p->getDefaultValue()));
        lines.add (key + "steps: " + juce::String (p->getNumSteps()));
        lines.add (key + "kind: discrete " + juce::String ((int) p->isDiscrete()) + ", boolean "
                   + juce::String ((int) p->isBoolean()) + ", automatable " + juce::String ((int) p->isAutomatable()));
        juce::String texts;
        // The texts for five normalised values are joined by " | ", giving five entries such as "a
        // | b | c | d | e".
        for (const float v : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
            texts << (texts.isEmpty() ? "" : " | ") << p->getText (v, 1024);
        lines.add (key + "texts: " + texts);
    }
    return lines;
}

juce::StringArray parameterValues (HostedBundle& hosted)
{
    juce::StringArray lines;
    for (auto* p : hosted.instance().getParameters())
        lines.add (p->getName (1024) + ": " + number (p->getValue()) + " (" + p->getCurrentValueAsText() + ")");
    return lines;
}

bool needs (const Options& options, int count, juce::String& error)
{
    // The count must match exactly; both too few and too many file arguments fail.
    if (options.positional.size() == count)
        return true;
    error = options.command + " takes " + juce::String (count) + " file arguments";
    return false;
}

int run (const Options& options)
{
    juce::String error;
    // An unknown command exits with 2 before any bundle is loaded.
    const bool known = options.command == "identity" || options.command == "params" || options.command == "save-state"
                       || options.command == "render" || options.command == "editor";
    if (! known)
    {
        std::cerr << "orvo-bundle-host: unknown command " << options.command << '\n';
        return 2;
    }
    // render takes BUNDLE IN OUT (3 files), save-state and editor take BUNDLE and OUT (2), and
    // identity and params take BUNDLE only (1).
    const int files = options.command == "render"                                        ? 3
                      : (options.command == "save-state" || options.command == "editor") ? 2
                                                                                         : 1;
    if (! needs (options, files, error))
    {
        std::cerr << "orvo-bundle-host: " << error << '\n';
        return 2;
    }

    // Relative paths resolve against the working directory, and getChildFile returns an absolute
    // path unchanged.
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[0]);
    auto hosted = HostedBundle::load (bundle, error);
    bool ok = hosted != nullptr;
    // The state file is restored first and the settings are applied after it, so --set overrides
    // values that come from the state.
    if (ok && options.stateFile.isNotEmpty())
        ok = hosted->restoreState (juce::File::getCurrentWorkingDirectory().getChildFile (options.stateFile), error);
    for (const auto& setting : options.settings)
        ok = ok && hosted->applySetting (setting, error);

    const auto fileArg = [&] (int i)
    { return juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[i]); };
    if (ok && options.command == "identity")
    {
        juce::StringArray lines;
        // Factory lines come before the hosted lines; describeHosted still runs when the factory
        // dump fails, but then nothing is printed and only the error goes to standard error.
        ok = describeFactory (bundle, lines, error);
        lines.addArray (describeHosted (*hosted));
        if (ok)
            print (lines);
    }
    else if (ok && options.command == "params")
        print (parameterValues (*hosted));
    else if (ok && options.command == "save-state")
    {
        const auto state = hosted->saveState();
        ok = fileArg (1).replaceWithData (state.getData(), state.getSize());
        if (! ok)
            error = "cannot write " + fileArg (1).getFullPathName();
    }
    else if (ok && options.command == "render")
        ok = renderFile (hosted->instance(), fileArg (1), fileArg (2), options.block, options.stackShift, error);
    else if (ok && options.command == "editor")
        ok = writeEditorPicture (hosted->instance(), fileArg (1), error);

    if (! ok)
        std::cerr << "orvo-bundle-host: " << error << '\n';
    // 0 when the command succeeded and 1 when loading, a setting or the command itself failed.
    return ok ? 0 : 1;
}
} // namespace
} // namespace bundlehost

int main (int argc, char** argv)
{
    // The initialiser creates the MessageManager that runDispatchLoopUntil and the editor window
    // need, and keeps it for the whole of main.
    juce::ScopedJuceInitialiser_GUI juce;
    bundlehost::Options options;
    juce::String error;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    // A malformed command line exits with 2, like the usage errors that run reports.
    if (! bundlehost::parse (args, options, error))
    {
        std::cerr << "orvo-bundle-host: " << error << '\n';
        return 2;
    }
    return bundlehost::run (options);
}
