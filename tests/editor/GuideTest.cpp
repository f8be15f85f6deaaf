/*
 * Checks the guide: which control it focuses and the line it shows for the component a press is
 * held on. pressOn sets the held component and runs one tick, since the guide is worked out on
 * tick. A press on a control's child counts as one on the control itself; a press on the editor's
 * panel, outside the editor or on nothing leaves the focus at 0. The bass view's highlight lags
 * the focus by one tick.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorGuide : public EditorTest
{
protected:
    void pressOn (juce::Component* component)
    {
        Probe::hold (ed(), component);
        Probe::tick (ed());
    }
};
} // namespace

TEST_F (EditorGuide, EmptyWithTheMouseAwayAndNothingHeld)
{
    // Three ticks show that an empty guide stays empty from tick to tick.
    for (int i = 0; i < 3; ++i)
    {
        Probe::tick (ed());
        EXPECT_EQ (Probe::guideFocus (ed()), 0);
        EXPECT_TRUE (Probe::guideLine (ed()).isEmpty());
    }
}

TEST_F (EditorGuide, NamesTheHeldControlAndItsValue)
{
    setParameter (processor, ParamIds::clipDrive, 3.0f);
    setParameter (processor, ParamIds::threshold, -4.5f);
    setParameter (processor, ParamIds::autoRelease, 0.0f);
    setParameter (processor, ParamIds::mode, 1.0f);
    setParameter (processor, ParamIds::clipMode, 1.0f);
    setParameter (processor, ParamIds::split, 0.0f);
    setParameter (processor, ParamIds::match, 1.0f);
    // Lets updates arising from the parameter changes arrive before the guide reads the values.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    auto& e = ed();
    const struct
    {
        juce::Component& control;
        int focus;
        const char* line;
    } cases[] = {
        { Probe::clipDrive (e), 1, "CLIP  +3.0 dB" },
        { Probe::threshold (e), 2, "THRESHOLD  -4.5 dB" },
        { Probe::attack (e), 3, "ATTACK  15 ms" },
        { Probe::release (e), 4, "RELEASE  150 ms" },
        { Probe::lookahead (e), 5, "LOOK-AHEAD  2.5 ms" },
        { Probe::bass (e), 6, "BASS  0 %" },
        { Probe::bite (e), 7, "BITE  off" },
        { Probe::ceiling (e), 8, "CEILING  -1.0 dB" },
        { Probe::modeSwitch (e), 9, "MODE  Punch" },
        { Probe::autoRelease (e), 10, "AUTO RELEASE  off" },
        { Probe::split (e), 11, "SPLIT BASS  off" },
        { Probe::match (e), 12, "MATCH  on" },
        { Probe::clipModeSwitch (e), 13, "CLIP MODE  Hard" },
    };

    // Each control is held in turn without a release between, so each press replaces the last
    // focus.
    for (const auto& c : cases)
    {
        pressOn (&c.control);
        EXPECT_EQ (Probe::guideFocus (e), c.focus) << c.line;
        EXPECT_EQ (Probe::guideLine (e), juce::String (c.line));
    }
}

TEST_F (EditorGuide, ReleaseSaysWhenAutoIsOn)
{
    setParameter (processor, ParamIds::autoRelease, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    pressOn (&Probe::release (ed()));
    EXPECT_EQ (Probe::guideLine (ed()), "RELEASE  150 ms  (Auto is on)");
}

TEST_F (EditorGuide, StaysWithTheComponentThePressBeganOn)
{
    // The press began on the threshold knob's text box; wherever the mouse
    // goes, the guide stays on the knob until the release.
    juce::Component* textBox = nullptr;
    // The knob's Label child is its text box; the last Label found is used.
    for (auto* child : Probe::threshold (ed()).getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            textBox = child;
    ASSERT_NE (textBox, nullptr);

    pressOn (textBox);
    // Focus 2 is the threshold knob, as in the table above.
    EXPECT_EQ (Probe::guideFocus (ed()), 2);

    // A press on the editor's own panel is inside the editor but on no control.
    pressOn (&ed());
    EXPECT_EQ (Probe::guideFocus (ed()), 0);

    // A press that began outside the editor keeps the guide empty.
    juce::Component elsewhere;
    pressOn (&elsewhere);
    EXPECT_EQ (Probe::guideFocus (ed()), 0);
    EXPECT_TRUE (Probe::guideLine (ed()).isEmpty());

    pressOn (nullptr);
    EXPECT_EQ (Probe::guideFocus (ed()), 0);
}

TEST_F (EditorGuide, BassViewLightsUpOnTheTickAfterSplitIsDescribed)
{
    pressOn (&Probe::split (ed()));
    // The focus is already 11, but highlighted still reflects the tick before it.
    EXPECT_FALSE (Probe::bassView (ed()).highlighted); // set from the previous tick's focus
    Probe::tick (ed());
    EXPECT_TRUE (Probe::bassView (ed()).highlighted);

    pressOn (&Probe::threshold (ed()));
    // Two ticks after moving to the threshold knob, the highlight has caught up and is off.
    Probe::tick (ed());
    EXPECT_FALSE (Probe::bassView (ed()).highlighted);
}
