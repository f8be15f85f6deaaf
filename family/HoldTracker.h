#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// Remembers which component the mouse button went down on, until it comes
// up again. Registered on the editor with addMouseListener (&tracker, true).
class HoldTracker : public juce::MouseListener
{
public:
    HoldTracker();
    ~HoldTracker() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Null when nothing is held or the held component has been deleted.
    juce::WeakReference<juce::Component> held;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoldTracker)
};
} // namespace family
