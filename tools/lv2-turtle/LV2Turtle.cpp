// orvo-lv2-turtle <bundle folder>
//
// JUCE 7.0.5's LV2 helper writes a description with a few faults: parameters
// carry port properties (a port-only property), the scale points of choices
// hold normalised values while the parameter speaks plain units, units are
// missing, switches and choices are declared as floats, the plug-in has no
// class, the UI lists a feature as extension data and the other way round,
// and the preset uses an undeclared property. Each fix below replaces text
// that helper is known to write and fails loudly when it is not there, so a
// different JUCE cannot slip through unmended.

#include "lv2/ParameterTypes.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>

namespace
{
using Mend = std::function<juce::Result (juce::String&)>;

juce::Result replaceOnce (juce::String& text, const juce::String& from, const juce::String& to, const char* what)
{
    const int at = text.indexOf (from);
    if (at < 0)
        return juce::Result::fail (juce::String ("cannot find ") + what);
    text = text.replaceSection (at, from.length(), to);
    return juce::Result::ok();
}

juce::String number (float value)
{
    return juce::String (value);
}

// An empty label is a unitless parameter; a label without a known unit fails,
// so that a new kind of parameter gets its unit here.
juce::Result unitFor (const juce::RangedAudioParameter& param, juce::String& unit)
{
    const auto label = param.getLabel();
    const std::pair<const char*, const char*> units[] = { { "", "" },
                                                          { "dB", "units:db" },
                                                          { "ms", "units:ms" },
                                                          { "%", "units:pc" } };
    for (auto [known, lv2] : units)
        if (label == known)
        {
            unit = lv2;
            return juce::Result::ok();
        }
    return juce::Result::fail ("no LV2 unit for the label \"" + label + "\" of " + param.getParameterID());
}

// One parameter as JUCE writes it, but in plain units throughout, with its
// unit and value type, and without port properties. Hosts show a switch for
// an atom:Bool and step an atom:Int; port properties such as lv2:toggled
// belong to ports only.
juce::String describe (const juce::RangedAudioParameter& param, const juce::String& unit)
{
    const auto& range = param.getNormalisableRange();
    juce::String text;
    text << "plug:" << param.getParameterID() << "\n"
         << "\ta lv2:Parameter ;\n"
         << "\trdfs:label \"" << param.getName (1024) << "\" ;\n"
         << "\trdfs:range "
         << juce::String (lv2::atomTypeUri (lv2::valueTypeOf (param))).replace (LV2_ATOM_PREFIX, "atom:") << " ;\n"
         << "\tlv2:default " << number (param.convertFrom0to1 (param.getDefaultValue())) << " ;\n"
         << "\tlv2:minimum " << number (range.start) << " ;\n"
         << "\tlv2:maximum " << number (range.end);

    if (unit.isNotEmpty())
        text << " ;\n\tunits:unit " << unit;

    const int steps = param.getNumSteps();
    if (param.isDiscrete() && steps >= 2 && steps < 1000)
    {
        text << " ;\n\tlv2:scalePoint ";
        for (int i = 0; i < steps; ++i)
        {
            const float normalised = (float) i / (float) (steps - 1);
            text << (i == 0 ? "" : ", ") << "[\n"
                 << "\t\trdfs:label \"" << param.getText (normalised, 1024) << "\" ;\n"
                 << "\t\trdf:value " << number (param.convertFrom0to1 (normalised)) << " ;\n"
                 << "\t]";
        }
    }
    return text << " .\n\n";
}

// The block JUCE wrote for a parameter runs from its subject to the first
// statement end after it.
juce::Result replaceParameter (juce::String& dsp, const juce::RangedAudioParameter& param)
{
    juce::String unit;
    if (auto result = unitFor (param, unit); result.failed())
        return result;

    const auto subject = "plug:" + param.getParameterID() + "\n\ta lv2:Parameter ;\n";
    const int start = dsp.indexOf (subject);
    const int end = start < 0 ? -1 : dsp.indexOf (start, " .\n\n");
    if (end < 0)
        return juce::Result::fail ("cannot find the parameter " + param.getParameterID());
    dsp = dsp.replaceSection (start, end + 4 - start, describe (param, unit));
    return juce::Result::ok();
}

juce::Result mendDsp (juce::String& dsp, juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            return juce::Result::fail ("a parameter without a range");
        if (auto result = replaceParameter (dsp, *ranged); result.failed())
            return result;
    }

    // Maintainer and release belong to a project; an empty e-mail would
    // become a link to this very file.
    // The class is what hosts file the plug-in under.
    if (auto result = replaceOnce (dsp,
                                   "\ta lv2:Plugin ;\n",
                                   "\ta lv2:Plugin , lv2:LimiterPlugin , doap:Project ;\n",
                                   "the plug-in's type");
        result.failed())
        return result;
    return replaceOnce (dsp, "\t\tfoaf:mbox <> ;\n", "", "the empty e-mail");
}

juce::Result mendUi (juce::String& ui)
{
    if (auto result = replaceOnce (ui,
                                   "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n",
                                   "\t\topts:interface ,\n\t\tui:resize ;\n",
                                   "the UI's extension data");
        result.failed())
        return result;
    return replaceOnce (ui,
                        "\t\topts:interface ,\n\t\topts:options ;\n",
                        "\t\topts:options ;\n",
                        "the UI's optional features");
}

// The default preset names the program through a property nobody declares.
juce::Result mendManifest (juce::String& manifest)
{
    const juce::String program = juce::String (ORVO_LV2_URI) + ":Program";
    if (! manifest.contains ("<" + program + ">"))
        return juce::Result::fail ("cannot find the program property");
    manifest << "<" << program << ">\n"
             << "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
             << "\t<http://www.w3.org/2000/01/rdf-schema#label> \"Program\" .\n";
    return juce::Result::ok();
}

juce::Result mendFile (const juce::File& file, const Mend& mend)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("missing " + file.getFullPathName());
    auto text = file.loadFileAsString();
    if (auto result = mend (text); result.failed())
        return juce::Result::fail (file.getFileName() + ": " + result.getErrorMessage());
    if (! file.replaceWithText (text, false, false, "\n"))
        return juce::Result::fail ("cannot write " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: orvo-lv2-turtle BUNDLE_FOLDER\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    OrvoAudioProcessor processor;
    const std::pair<const char*, Mend> files[] = {
        { "dsp.ttl", [&] (juce::String& t) { return mendDsp (t, processor); } },
        { "ui.ttl", mendUi },
        { "manifest.ttl", mendManifest },
    };
    for (const auto& [name, mend] : files)
        if (auto result = mendFile (bundle.getChildFile (name), mend); result.failed())
        {
            std::fprintf (stderr, "orvo-lv2-turtle: %s\n", result.getErrorMessage().toRawUTF8());
            return 1;
        }
    return 0;
}
