#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class OrvoAudioProcessor;

namespace render
{
// The settings of one render, held as the plug-in's own state so that the
// hosted instance and the in-process one start from exactly the same values.
// Values are checked and converted by the plug-in's own parameter objects.
class PluginSettings
{
public:
    PluginSettings();
    ~PluginSettings();

    // A blob written by the plug-in (or by --save-state); false when it is not
    // one. It is checked by the plug-in's own rules before any XML parser of
    // JUCE sees it: a crafted state is refused, never parsed.
    bool loadState (const juce::MemoryBlock& blob, juce::String& error);
    // The same from a file, refused unread when it is far larger than a state.
    bool loadStateFile (const juce::File& file, juce::String& error);

    // "ID=VALUE" in the parameter's own units ("threshold=-6", "mode=Loud",
    // "split=on"); false with a message that lists what is accepted.
    bool apply (const juce::String& assignment, juce::String& error);
    bool set (const juce::String& id, const juce::String& value, juce::String& error);

    // The plain value, after the parameter snapped it to its interval.
    float get (const juce::String& id) const;
    juce::String text (const juce::String& id) const;
    // The parameter itself (its kind, range and unit); null for an unknown ID.
    const juce::RangedAudioParameter* parameter (const juce::String& id) const;

    juce::MemoryBlock state() const;

    // Every parameter ID with what it accepts, one per line.
    static juce::String acceptedValues();

private:
    std::unique_ptr<OrvoAudioProcessor> reference;
};
} // namespace render
