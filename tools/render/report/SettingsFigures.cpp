/*
 * Turns the plug-in's parameters into figures for the reports. describeSettings walks a fixed list
 * of parameter IDs, skipping any the settings lack, and gives each a display text, a JSON key and
 * a typed value. settingsText joins those texts, leaving Bypass and Delta out unless on, and
 * settingsJson maps each key to its value.
 */
#include "tools/render/report/SettingsFigures.h"

#include "tools/render/hosting/PluginSettings.h"

#include "engine/Parameters.h"

namespace render
{
namespace
{
// Shown only when on: they change what is heard entirely.
bool isListenSwitch (const juce::String& id)
{
    return id == ParamIds::bypass || id == ParamIds::delta;
}

juce::String unitSuffix (const juce::String& label)
{
    if (label == "%")
        return "Percent";
    if (label.equalsIgnoreCase ("dB"))
        return "Db";
    // Capitalises the first letter, so "ms" becomes "Ms" and a key reads "releaseMs"; an empty
    // label adds nothing.
    return label.substring (0, 1).toUpperCase() + label.substring (1);
}

// The value as the parameter's interval holds it, without float noise.
double onItsInterval (float value, float interval)
{
    // Decimals follow the interval: 0.1 gives 1, 0.01 gives 2, 1 gives 0, clamped to 0..3, with 3
    // when there is no interval. The small offset keeps log10 noise from turning 0.1 into 2
    // decimals.
    const auto decimals = interval > 0.0f ? juce::jlimit (0, 3, (int) std::ceil (-std::log10 (interval) - 1.0e-6)) : 3;
    const auto scale = std::pow (10.0, decimals);
    // With 1 decimal, -4.8123 becomes round(-48.123) / 10 = -4.8.
    return std::round ((double) value * scale) / scale;
}
} // namespace

std::vector<SettingFigure> describeSettings (const PluginSettings& settings)
{
    std::vector<SettingFigure> figures;
    for (const auto* id : { ParamIds::threshold,
                            ParamIds::ceiling,
                            ParamIds::mode,
                            ParamIds::lookahead,
                            ParamIds::attack,
                            ParamIds::release,
                            ParamIds::autoRelease,
                            ParamIds::clipDrive,
                            ParamIds::clipMode,
                            ParamIds::match,
                            ParamIds::bite,
                            ParamIds::split,
                            ParamIds::bass,
                            ParamIds::bypass,
                            ParamIds::delta })
    {
        const auto* p = settings.parameter (id);
        if (p == nullptr)
            continue;
        SettingFigure f;
        f.id = id;
        f.text = f.id + " " + settings.text (id);
        f.key = f.id;
        // Choices report their name, booleans report true above 0.5, and all others report a
        // rounded number under a key carrying the unit.
        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (p))
            f.value = choice->getCurrentChoiceName();
        else if (dynamic_cast<const juce::AudioParameterBool*> (p) != nullptr)
            f.value = settings.get (id) > 0.5f;
        else
        {
            f.key << unitSuffix (p->getLabel());
            f.value = onItsInterval (settings.get (id), p->getNormalisableRange().interval);
        }
        figures.push_back (f);
    }
    return figures;
}

juce::String settingsText (const std::vector<SettingFigure>& settings)
{
    juce::StringArray shown;
    for (const auto& s : settings)
        if (! isListenSwitch (s.id) || (bool) s.value)
            shown.add (s.text);
    return shown.joinIntoString (", ");
}

juce::var settingsJson (const std::vector<SettingFigure>& settings)
{
    auto* object = new juce::DynamicObject();
    for (const auto& s : settings)
        object->setProperty (s.key, s.value);
    return object;
}
} // namespace render
