#include "family/SegmentedControl.h"

SegmentedControl::SegmentedControl (juce::AudioProcessorValueTreeState& tree,
                                    const juce::String& parameterID,
                                    juce::StringArray segmentLabels)
    : SegmentedSwitch (std::move (segmentLabels))
{
    auto* parameter = tree.getParameter (parameterID);
    jassert (parameter != nullptr); // the IDs come from the parameter layout

    // Without its parameter the control shows the first segment and ignores picks.
    if (parameter == nullptr)
        return;

    attachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this] (float value) { setSelected (juce::roundToInt (value)); },
        nullptr);
    attachment->sendInitialUpdate();
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::userPicked (int index)
{
    // The selection moves when the attachment reports the new value.
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture ((float) index);
}
