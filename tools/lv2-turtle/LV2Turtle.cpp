// orvo-lv2-turtle <bundle folder>
//
// Writes the bundle's description (manifest.ttl, dsp.ttl, ui.ttl) from the
// processor: one control input port per parameter, with its name, range,
// default and unit, switches as lv2:toggled, choices as lv2:integer and
// lv2:enumeration with a scale point per choice; the latency output last.
// The port numbers are the ones the plug-in uses (lv2/PortLayout.h). Runs
// after JUCE's helper and replaces everything it wrote.

#include "lv2/PortLayout.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

namespace
{
// The URI is both the plug-in's subject and the base of the "plug:" prefix, to which ":" is
// appended, so the groups and the UI are named uri + ":input_group_1", ":UI" and so on.
const juce::String uri = ORVO_LV2_URI;

juce::String number (float value)
{
    // Turtle reads "1" as an integer and "1.0" as a decimal; both are fine
    // for a port's range, but a decimal keeps every value one type.
    auto text = juce::String (value, 6);
    // Trailing zeros are trimmed but ".0" is kept: 0.5 becomes "0.500000" and then "0.5", and 1
    // becomes "1.000000" and then "1.0". A value that JUCE prints without a point is left
    // untouched.
    while (text.containsChar ('.') && text.endsWithChar ('0') && ! text.endsWith (".0"))
        text = text.dropLastCharacters (1);
    return text;
}

juce::String quoted (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added in front of a
    // quote is not doubled again: a"b becomes "a\"b".
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// An empty label is a unitless parameter; a label without a known unit
// fails, so that a new kind of parameter gets its unit here.
juce::Result unitFor (const juce::RangedAudioParameter& param, juce::String& unit)
{
    // Labels must match exactly, so "db" or " dB" fails. The empty entry maps to an empty unit,
    // and controlPort then writes no units:unit at all.
    const std::pair<const char*, const char*> units[] = { { "", "" },
                                                          { "dB", "units:db" },
                                                          { "ms", "units:ms" },
                                                          { "%", "units:pc" },
                                                          { "Hz", "units:hz" } };
    for (auto [known, lv2] : units)
        if (param.getLabel() == known)
        {
            unit = lv2;
            return juce::Result::ok();
        }
    return juce::Result::fail ("no LV2 unit for the label \"" + param.getLabel() + "\" of " + param.getParameterID());
}

bool isSymbol (const juce::String& id)
{
    // The rule is non-empty, no leading digit, and only ASCII letters, digits and underscore:
    // "gain_2" passes, while "2gain" and "gain-db" fail.
    return id.isNotEmpty() && ! juce::CharacterFunctions::isDigit (id[0])
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

// The channel is 0-based but is written 1-based, so input channel 0 becomes symbol "audio_in_1"
// and name "Audio In 1". The returned text has no trailing separator, because writeDsp adds " , ".
juce::String audioPort (bool input, uint32_t index, int channel, int channels)
{
    const juce::String side = input ? "in" : "out";
    juce::String text;
    text << "[\n\t\ta lv2:" << (input ? "Input" : "Output") << "Port , lv2:AudioPort ;\n"
         << "\t\tlv2:index " << (int) index << " ;\n"
         << "\t\tlv2:symbol \"audio_" << side << "_" << channel + 1 << "\" ;\n"
         << "\t\tlv2:name \"Audio " << (input ? "In " : "Out ") << channel + 1 << "\"";
    // Only a two-channel side gets the group and the left or right designation; mono ports and
    // ports on sides with other channel counts carry neither.
    if (channels == 2)
        text << " ;\n\t\tpg:group plug:" << (input ? "input" : "output") << "_group_1 ;\n"
             << "\t\tlv2:designation pg:" << (channel == 0 ? "left" : "right");
    return text << "\n\t]";
}

juce::Result controlPort (const juce::RangedAudioParameter& param, uint32_t index, juce::String& text)
{
    juce::String unit;
    // The unit and the symbol are both checked before anything is appended, so a failing parameter
    // leaves text unchanged.
    if (auto result = unitFor (param, unit); result.failed())
        return result;
    if (! isSymbol (param.getParameterID()))
        return juce::Result::fail ("the ID " + param.getParameterID() + " is no LV2 port symbol");

    const auto& range = param.getNormalisableRange();
    text << "[\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) index << " ;\n"
         << "\t\tlv2:symbol \"" << param.getParameterID() << "\" ;\n"
         << "\t\tlv2:name " << quoted (param.getName (1024)) << " ;\n"
         << "\t\tlv2:default " << number (param.convertFrom0to1 (param.getDefaultValue())) << " ;\n"
         << "\t\tlv2:minimum " << number (range.start) << " ;\n"
         << "\t\tlv2:maximum " << number (range.end);
    if (unit.isNotEmpty())
        text << " ;\n\t\tunits:unit " << unit;

    const int steps = param.getNumSteps();
    // Booleans get only lv2:toggled. Discrete parameters with 2 to 999 steps become enumerations,
    // and a larger step count is written as a plain range.
    if (param.isBoolean())
        text << " ;\n\t\tlv2:portProperty lv2:toggled";
    else if (param.isDiscrete() && steps >= 2 && steps < 1000)
    {
        text << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";
        for (int i = 0; i < steps; ++i)
        {
            // Scale point i sits at i/(steps-1) normalised: 3 steps give 0, 0.5 and 1. Each label
            // comes from getText at that point, and each value is converted back to the real
            // range.
            const float normalised = (float) i / (float) (steps - 1);
            text << (i == 0 ? "" : " , ") << "[ rdfs:label " << quoted (param.getText (normalised, 1024))
                 << " ; rdf:value " << number (param.convertFrom0to1 (normalised)) << " ]";
        }
    }
    else if (range.skew < 1.0f && range.start > 0.0f)
        // A control whose middle lies low in its range (attack, release)
        // reads best on a logarithmic scale.
        text << " ;\n\t\tlv2:portProperty pprop:logarithmic";
    text << "\n\t]";
    return juce::Result::ok();
}

juce::Result writeDsp (juce::AudioProcessor& processor, juce::String& text)
{
    // Every index comes from PortLayout, so the order is audio inputs, then audio outputs, then
    // one control per parameter, then latency, matching the numbering the plug-in uses.
    const lv2::PortLayout layout (processor);
    text << "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
            "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
            "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
            "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
            "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
            "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
            "@prefix plug:  <"
         << uri
         << ":> .\n"
            "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
            "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
            "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
            "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
            "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
            "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

    // Tokens 1 and 2 give the minor and micro versions, so "1.4.2" gives 4 and 2. A version with
    // fewer parts reads as 0, because StringArray returns an empty string outside its range.
    const auto version = juce::StringArray::fromTokens (ORVO_VERSION_STRING, ".", "");
    text << "<" << uri << ">\n"
         << "\ta lv2:Plugin , lv2:LimiterPlugin , doap:Project ;\n"
         << "\tdoap:name " << quoted (processor.getName()) << " ;\n"
         << "\tdoap:description \"Mastering limiter\" ;\n"
         << "\tdoap:maintainer [ a foaf:Person ; foaf:name \"Tessaly Audio\" ; foaf:homepage <https://tessaly.audio> ] "
            ";\n"
         << "\tdoap:release [ a doap:Version ; doap:revision \"" << ORVO_VERSION_STRING << "\" ] ;\n"
         << "\tlv2:minorVersion " << version[1].getIntValue() << " ;\n"
         << "\tlv2:microVersion " << version[2].getIntValue() << " ;\n"
         << "\tui:ui plug:UI ;\n"
         << "\tlv2:requiredFeature urid:map ;\n"
         << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options ;\n"
         << "\tlv2:extensionData state:interface ;\n"
         << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n";
    // The mainInput and mainOutput groups are declared only for a stereo side, the same condition
    // under which the group blocks after the port list are written.
    if (layout.audioInputs == 2)
        text << "\tpg:mainInput plug:input_group_1 ;\n";
    if (layout.audioOutputs == 2)
        text << "\tpg:mainOutput plug:output_group_1 ;\n";

    // Every port is followed by " , " and the latency port closes the list with " .", so each
    // separator always leads into another port.
    text << "\tlv2:port ";
    for (uint32_t c = 0; c < layout.audioInputs; ++c)
        text << audioPort (true, c, (int) c, (int) layout.audioInputs) << " , ";
    for (uint32_t c = 0; c < layout.audioOutputs; ++c)
        text << audioPort (false, layout.firstAudioOutput() + c, (int) c, (int) layout.audioOutputs) << " , ";
    // Control indices count up from firstControl in the order of portParameters, and they must
    // follow the same order the plug-in uses.
    uint32_t index = layout.firstControl();
    for (auto* param : lv2::portParameters (processor))
    {
        // The first parameter that fails aborts with its message; dsp then holds partial text,
        // which main does not write.
        if (auto result = controlPort (*param, index++, text); result.failed())
            return result;
        text << " , ";
    }
    text << "[\n\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << (int) layout.latency() << " ;\n"
         << "\t\tlv2:symbol \"latency\" ;\n"
         << "\t\tlv2:name \"Latency\" ;\n"
         << "\t\tlv2:designation lv2:latency ;\n"
         << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
         << "\t\tunits:unit units:frame\n\t] .\n";

    // The group resources are separate statements placed after the plug-in's closing " ."; a side
    // is written only when it has exactly two channels.
    for (const char* side : { "input", "output" })
        if ((juce::String (side) == "input" ? layout.audioInputs : layout.audioOutputs) == 2)
            text << "\nplug:" << side << "_group_1\n"
                 << "\ta pg:" << (juce::String (side) == "input" ? "Input" : "Output") << "Group , pg:StereoGroup ;\n"
                 << "\tlv2:name \"" << (juce::String (side) == "input" ? "Input" : "Output") << "\" ;\n"
                 << "\tlv2:symbol \"" << side << "_group_1\" .\n";
    return juce::Result::ok();
}

// The binary name must already be escaped. The UI is declared as an X11 UI in the same binary, and
// each subject points to its own .ttl file.
juce::String manifest (const juce::String& binary)
{
    return "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n"
           "<"
           + uri + ">\n\ta lv2:Plugin ;\n\tlv2:binary <" + binary + "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n<" + uri
           + ":UI>\n\ta ui:X11UI ;\n\tlv2:binary <" + binary + "> ;\n\trdfs:seeAlso <ui.ttl> .\n";
}

juce::String ui()
{
    return "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n"
           "<"
           + uri
           + ":UI>\n"
             "\tlv2:extensionData ui:idleInterface , ui:resize ;\n"
             "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
             "\tlv2:optionalFeature ui:resize , ui:touch , urid:map , opts:options ;\n"
             "\topts:supportedOption ui:scaleFactor .\n";
}

bool write (const juce::File& file, const juce::String& text)
{
    // The text is written as 8-bit with no byte-order mark and with "\n" line endings.
    if (file.replaceWithText (text, false, false, "\n"))
        return true;
    std::fprintf (stderr, "orvo-lv2-turtle: cannot write %s\n", file.getFullPathName().toRawUTF8());
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: orvo-lv2-turtle BUNDLE_FOLDER\n");
        return 2;
    }

    // JUCE is initialised for the whole of main, before the processor below is constructed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // A relative argument is resolved against the working directory.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // The search is not recursive, and exactly one .so is required; none or several both fail.
    const auto binaries = bundle.findChildFiles (juce::File::findFiles, false, "*.so");
    if (binaries.size() != 1)
    {
        std::fprintf (stderr, "orvo-lv2-turtle: no one plug-in binary in %s\n", bundle.getFullPathName().toRawUTF8());
        return 1;
    }

    OrvoAudioProcessor processor;
    // All buses are enabled before PortLayout reads the processor, so buses that are off by
    // default still get ports.
    processor.enableAllBuses();
    juce::String dsp;
    if (auto result = writeDsp (processor, dsp); result.failed())
    {
        std::fprintf (stderr, "orvo-lv2-turtle: %s\n", result.getErrorMessage().toRawUTF8());
        return 1;
    }
    // Escaping keeps a file name containing spaces or other reserved characters valid inside the
    // manifest's <...> reference.
    const auto binary = juce::URL::addEscapeChars (binaries[0].getFileName(), false);
    // dsp.ttl is written first, and a failure stops the chain, so later files are left as they
    // were while earlier ones are already replaced.
    return write (bundle.getChildFile ("dsp.ttl"), dsp)
                   && write (bundle.getChildFile ("manifest.ttl"), manifest (binary))
                   && write (bundle.getChildFile ("ui.ttl"), ui())
               ? 0
               : 1;
}
