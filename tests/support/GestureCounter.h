#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Records what a parameter tells its host: gesture starts and ends and value
// changes, in order, as "begin", "value" and "end".
namespace orvo::test
{
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (juce::AudioProcessorParameter& p)
        : parameter (p)
    {
        parameter.addListener (this);
    }

    ~GestureLog() override { parameter.removeListener (this); }

    juce::String joined() const { return events.joinIntoString (" "); }
    void clear() { events.clear(); }

private:
    void parameterValueChanged (int, float) override { events.add ("value"); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    juce::StringArray events;
};
} // namespace orvo::test
