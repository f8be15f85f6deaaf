#pragma once

#include "family/SegmentedSwitch.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// A segmented switch bound to a choice parameter whose plain values are the
// segment indices. A pick sets the parameter as one complete gesture; the
// selection follows the parameter (automation, presets, the pick itself)
// through the attachment.
class SegmentedControl : public SegmentedSwitch
{
public:
    SegmentedControl (juce::AudioProcessorValueTreeState& tree,
                      const juce::String& parameterID,
                      juce::StringArray segmentLabels);
    ~SegmentedControl() override;

    void userPicked (int index) override;

private:
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
