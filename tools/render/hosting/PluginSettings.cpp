/*
 * Holds the settings of one render in a private OrvoAudioProcessor, the reference instance, so
 * every value goes through the plug-in's own parameter objects and state code. A --set text is
 * looked up in orvo::parameterTable, turned into a normalised value by parseValue and set on the
 * matching parameter. A state blob or file must pass the magic and STATE checks before the
 * reference loads it. state() returns the reference's blob, which is what hosted instances
 * receive, and get, text and parameter read the values back after the parameters have snapped
 * them.
 */
#include "tools/render/hosting/PluginSettings.h"

#include "tools/render/io/Numbers.h"

#include "engine/Parameters.h"
#include "processor/PluginProcessor.h"
#include "processor/SavedState.h"

namespace render
{
namespace
{
// Values at the range ends may arrive with a little rounding from a text.
constexpr float rangeTolerance = 1.0e-4f;
// Four bytes a saved state must start with; loadState compares only these before the plug-in's own
// reader runs.
constexpr const char* stateMagic = "VC2!";
// Far more than the largest text the plug-in takes, so only a file that
// cannot be a state is refused unread.
constexpr size_t maxStateFileBytes = 1 << 20;

// Two decimals, then trailing zeros and a trailing point are cut: 0.50 gives "0.5", -6.00 gives
// "-6", 10.00 gives "10".
juce::String number (float value)
{
    return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

// Choices list their names and the index range, e.g. three choices end in "(or 0 to 2)"; toggles
// read "on or off"; floats give minimum to maximum, followed by the unit when it has one.
juce::String describeAccepted (const orvo::ParameterRow& entry)
{
    if (entry.kind == orvo::ParameterKind::choice)
    {
        juce::StringArray names;
        for (int i = 0; i < entry.numChoices(); ++i)
            names.add (entry.choices[(size_t) i]);
        return names.joinIntoString (", ") + " (or 0 to " + juce::String (entry.numChoices() - 1) + ")";
    }
    if (entry.kind == orvo::ParameterKind::toggle)
        return "on or off";

    auto text = number (entry.minimum) + " to " + number (entry.maximum);
    // unit is a C string, and this tests for an empty one; without a unit a range reads like "0 to
    // 1".
    if (*entry.unit != 0)
        text << " " << entry.unit;
    return text;
}

// "default 0 dB", "default Clean", "default on": what --set starts from.
juce::String describeDefault (const orvo::ParameterRow& entry)
{
    // The stored default is rounded to an index into choices.
    if (entry.kind == orvo::ParameterKind::choice)
        return juce::String ("default ") + entry.choices[(size_t) juce::roundToInt (entry.defaultValue)];
    if (entry.kind == orvo::ParameterKind::toggle)
        return juce::String ("default ") + (entry.defaultValue >= 0.5f ? "on" : "off");
    auto text = "default " + number (entry.defaultValue);
    if (*entry.unit != 0)
        text << " " << entry.unit;
    return text;
}

// The normalised value for a text in the parameter's own units, or an error.
// The parameter object snaps it, as it does for a host.
bool parseValue (const orvo::ParameterRow& entry,
                 const juce::RangedAudioParameter& p,
                 juce::String text,
                 float& normalised,
                 juce::String& error)
{
    // The trimmed text is also what the error messages quote.
    text = text.trim();
    const auto refuse = [&]
    {
        error = juce::String (entry.id) + ": '" + text + "' is not accepted; accepted: " + describeAccepted (entry);
        return false;
    };

    if (entry.kind == orvo::ParameterKind::choice)
    {
        int index = -1;
        // Names are matched case-insensitively first; only when none matches is an all-digit text
        // read as an index, so "2" picks the third choice. A sign, a space or an index past the
        // last choice is refused.
        for (int i = 0; i < entry.numChoices() && index < 0; ++i)
            if (text.equalsIgnoreCase (entry.choices[(size_t) i]))
                index = i;
        if (index < 0 && text.containsOnly ("0123456789") && text.isNotEmpty())
            index = text.getIntValue();
        if (index < 0 || index >= entry.numChoices())
            return refuse();
        // The plain index is mapped through the parameter's range, which snaps it the way it snaps
        // a host's value.
        normalised = p.convertTo0to1 ((float) index);
        return true;
    }

    if (entry.kind == orvo::ParameterKind::toggle)
    {
        // Matched case-insensitively; any other text, "2" included, is refused.
        const juce::StringArray on{ "on", "true", "yes", "1" }, off{ "off", "false", "no", "0" };
        if (on.contains (text, true))
            normalised = 1.0f;
        else if (off.contains (text, true))
            normalised = 0.0f;
        else
            return refuse();
        return true;
    }

    // Floats: a number, optionally followed by the parameter's unit.
    const juce::String label (entry.unit);
    // A trailing unit is dropped case-insensitively, so with unit dB the texts "-6 dB", "-6dB" and
    // "-6" all parse.
    if (label.isNotEmpty() && text.endsWithIgnoreCase (label))
        text = text.dropLastCharacters (label.length()).trim();
    double number = 0.0;
    if (! parseNumber (text, number))
        return refuse();

    const auto value = (float) number;
    // Values within rangeTolerance outside the range pass and are clamped: with a maximum of 24,
    // 24.00005 is set to 24 while 24.001 is refused. NaN and infinity are refused.
    if (! std::isfinite (value) || value < entry.minimum - rangeTolerance || value > entry.maximum + rangeTolerance)
    {
        error = juce::String (entry.id) + ": " + text + " is out of range; accepted: " + describeAccepted (entry);
        return false;
    }
    normalised = p.convertTo0to1 (juce::jlimit (entry.minimum, entry.maximum, value));
    return true;
}
} // namespace

// Each PluginSettings owns its own reference instance, so two settings objects never share values.
PluginSettings::PluginSettings()
    : reference (std::make_unique<OrvoAudioProcessor>())
{
}

PluginSettings::~PluginSettings() = default;

bool PluginSettings::loadState (const juce::MemoryBlock& blob, juce::String& error)
{
    // The hosted instances never see this blob: they get the one the
    // reference instance writes back once it has taken the values.
    const bool hasMagic = blob.getSize() > 8 && std::memcmp (blob.getData(), stateMagic, 4) == 0;
    const auto xml = hasMagic && blob.getSize() <= (size_t) std::numeric_limits<int>::max()
                         ? SavedState::readXml (blob.getData(), (int) blob.getSize())
                         : nullptr;
    // The root tag is compared case-insensitively; after any refusal the reference keeps the
    // values it had.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
    {
        error = "not a saved state of this plug-in";
        return false;
    }
    // The reference receives the very bytes that passed the check.
    reference->setStateInformation (blob.getData(), (int) blob.getSize());
    return true;
}

bool PluginSettings::loadStateFile (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
    {
        error = "cannot read the state file " + name;
        return false;
    }
    // The size is checked before reading, so a file over maxStateFileBytes is refused without
    // being loaded.
    if (file.getSize() > (juce::int64) maxStateFileBytes)
    {
        error = name + ": not a saved state of this plug-in (" + juce::String (file.getSize())
                + " bytes, where a saved state has a few kilobytes)";
        return false;
    }
    juce::MemoryBlock blob;
    if (! file.loadFileAsData (blob))
    {
        error = "cannot read the state file " + name;
        return false;
    }
    if (! loadState (blob, error))
    {
        // loadState's message gets the file name in front.
        error = name + ": " + error;
        return false;
    }
    return true;
}

bool PluginSettings::apply (const juce::String& assignment, juce::String& error)
{
    if (! assignment.containsChar ('='))
    {
        error = "--set expects ID=VALUE, got '" + assignment + "'";
        return false;
    }
    // Splits at the first '=', so a value may itself contain '='; the ID is trimmed here and the
    // value later in parseValue, so "mode = Loud" works.
    return set (assignment.upToFirstOccurrenceOf ("=", false, false).trim(),
                assignment.fromFirstOccurrenceOf ("=", false, false),
                error);
}

bool PluginSettings::set (const juce::String& id, const juce::String& value, juce::String& error)
{
    // The ID must be both in parameterTable and known to the reference's parameters; the table row
    // supplies kind, range and unit for parsing.
    const auto row = orvo::parameterIndex (id.toStdString());
    auto* p = row >= 0 ? reference->parameters.getParameter (id) : nullptr;
    if (p == nullptr)
    {
        error = "unknown parameter '" + id + "'; accepted IDs and values:\n" + acceptedValues();
        return false;
    }

    float normalised = 0.0f;
    if (! parseValue (orvo::parameterTable[(size_t) row], *p, value, normalised, error))
        return false;

    // The parameter keeps the value as it snaps it; get returns that snapped plain value.
    p->setValueNotifyingHost (normalised);
    return true;
}

float PluginSettings::get (const juce::String& id) const
{
    // An unknown ID reads as 0, the same as a real zero; parameter() tells the two apart.
    if (auto* p = reference->parameters.getParameter (id))
        return p->convertFrom0to1 (p->getValue());
    return 0.0f;
}

juce::String PluginSettings::text (const juce::String& id) const
{
    // An unknown ID gives an empty string; a known one gives the parameter's own text, followed by
    // its label when it has one.
    auto* p = reference->parameters.getParameter (id);
    if (p == nullptr)
        return {};
    auto shown = p->getCurrentValueAsText();
    if (p->getLabel().isNotEmpty())
        shown << " " << p->getLabel();
    return shown;
}

const juce::RangedAudioParameter* PluginSettings::parameter (const juce::String& id) const
{
    return reference->parameters.getParameter (id);
}

juce::MemoryBlock PluginSettings::state() const
{
    juce::MemoryBlock blob;
    reference->getStateInformation (blob);
    return blob;
}

juce::String PluginSettings::acceptedValues()
{
    juce::StringArray lines;
    // One line per table row, in table order, with the ID padded to 12 columns.
    for (const auto& entry : orvo::parameterTable)
        lines.add ("  " + juce::String (entry.id).paddedRight (' ', 12) + " " + describeAccepted (entry) + "; "
                   + describeDefault (entry));
    return lines.joinIntoString ("\n");
}
} // namespace render
