#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace family
{
// The "DELTA" listen chip. A press flips the "delta" parameter at once, as
// one complete gesture; the chip redraws when the parameter reports back.
class DeltaControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    // Null shows off and ignores presses.
    explicit DeltaControl (juce::RangedAudioParameter* deltaParameter);
    ~DeltaControl() override;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    bool isOn() const;

    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeltaControl)
};
} // namespace family
