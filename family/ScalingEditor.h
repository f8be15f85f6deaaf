#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
// The window the host shows: holds the product's editor at its natural size
// and scales it uniformly to whatever size the window has, at the natural
// aspect ratio. The last scale is kept per user for the next window.
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor& processorToEdit, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    // For content that changes its natural size; the scale is kept.
    void setContentSize (int width, int height);

    void resized() override;

    // Opens the shared settings file for one access.
    static std::unique_ptr<juce::PropertiesFile> sharedOptions();

    juce::Component* getContent() const noexcept { return content.get(); }

private:
    void applyLimits();
    double currentScale() const;

    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    int baseWidth = 1;
    int baseHeight = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};
} // namespace family
