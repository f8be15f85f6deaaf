#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
// The window the host shows: holds the product's editor at its natural size
// and scales it uniformly into whatever size the window has, centred, so that
// the whole editor is always in view. The scale the user last chose with the
// corner is kept per user for the next window.
class ScalingEditor : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor& processorToEdit, std::unique_ptr<juce::Component> content);
    ~ScalingEditor() override;

    // For content that changes its natural size: asks for the new size at
    // the current scale. A host that keeps the window as it was gets the
    // content at that scale, or smaller where the window is, centred.
    void setContentSize (int width, int height);

    void resized() override;
    void paint (juce::Graphics& g) override;

    // Opens the shared settings file for one access.
    static std::unique_ptr<juce::PropertiesFile> sharedOptions();

    juce::Component* getContent() const noexcept { return content.get(); }

    // The scale the frame asks the host for: the stored one at first, then
    // the user's or a host's when they size the window at the content's shape.
    double getScale() const noexcept { return scale; }

private:
    // The user's drag of the corner keeps the natural aspect ratio within the
    // limits, and so does a VST3 host asking what size it may use. An LV2
    // host sets the size without asking (JUCE's LV2 client passes it through
    // here too): that size is taken as it comes and the content fitted in.
    class SizeRules : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit SizeRules (ScalingEditor& frameToSize)
            : frame (frameToSize)
        {
        }

        void checkBounds (juce::Rectangle<int>& bounds,
                          const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits,
                          bool stretchingTop,
                          bool stretchingLeft,
                          bool stretchingBottom,
                          bool stretchingRight) override;
        void resizeStart() override { userDragging = true; }
        void resizeEnd() override;

        bool userDragging = false;

    private:
        ScalingEditor& frame;
    };

    void applyLimits();
    void requestSize();
    bool hostSetsSize() const noexcept;
    double largestScaleOnScreen() const;

    SizeRules sizeRules{ *this };
    juce::Component holder;
    std::unique_ptr<juce::Component> content;
    int baseWidth = 1;
    int baseHeight = 1;
    double scale = 1.0;
    bool userChoseScale = false;
    juce::Rectangle<float> shownArea; // where the content shows, in the frame

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};
} // namespace family
