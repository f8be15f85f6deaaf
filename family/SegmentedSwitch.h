#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A pill-shaped row of equal segments, one of them selected. It draws the
// segments and turns a click into a picked index; what a pick means is up to
// userPicked, which a subclass overrides.
class SegmentedSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit SegmentedSwitch (juce::StringArray segmentLabels);
    ~SegmentedSwitch() override;

    const juce::StringArray& getLabels() const noexcept { return labels; }
    int getSelected() const noexcept { return selected; }
    // The segment under the mouse, or -1.
    int getHover() const noexcept { return hover; }

    // Selects the segment nearest to index and repaints.
    void setSelected (int index);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Called when a press is released over segment index. A free-standing
    // switch simply selects it.
    virtual void userPicked (int index);

private:
    int numSegments() const noexcept { return labels.size(); }
    int segmentAt (int x) const noexcept;

    juce::StringArray labels;
    int selected = 0;
    int hover = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};
