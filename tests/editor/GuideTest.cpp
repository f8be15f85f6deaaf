#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorGuide : public EditorTest
{
protected:
    void pressOn (juce::Component* component)
    {
        Inspect::hold (ed(), component);
        Inspect::tick (ed());
    }
};
} // namespace

TEST_F (EditorGuide, EmptyWithTheMouseAwayAndNothingHeld)
{
    for (int i = 0; i < 3; ++i)
    {
        Inspect::tick (ed());
        EXPECT_EQ (Inspect::guideFocus (ed()), 0);
        EXPECT_TRUE (Inspect::guideLine (ed()).isEmpty());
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
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    auto& e = ed();
    const struct
    {
        juce::Component& control;
        int focus;
        const char* line;
    } cases[] = {
        { Inspect::clipDrive (e), 1, "CLIP  +3.0 dB" },
        { Inspect::threshold (e), 2, "THRESHOLD  -4.5 dB" },
        { Inspect::attack (e), 3, "ATTACK  15 ms" },
        { Inspect::release (e), 4, "RELEASE  150 ms" },
        { Inspect::lookahead (e), 5, "LOOK-AHEAD  2.5 ms" },
        { Inspect::bass (e), 6, "BASS  0 %" },
        { Inspect::bite (e), 7, "BITE  off" },
        { Inspect::ceiling (e), 8, "CEILING  -1.0 dB" },
        { Inspect::modeSwitch (e), 9, "MODE  Punch" },
        { Inspect::autoRelease (e), 10, "AUTO RELEASE  off" },
        { Inspect::split (e), 11, "SPLIT BASS  off" },
        { Inspect::match (e), 12, "MATCH  on" },
        { Inspect::clipModeSwitch (e), 13, "CLIP MODE  Hard" },
    };

    for (const auto& c : cases)
    {
        pressOn (&c.control);
        EXPECT_EQ (Inspect::guideFocus (e), c.focus) << c.line;
        EXPECT_EQ (Inspect::guideLine (e), juce::String (c.line));
    }
}

TEST_F (EditorGuide, ReleaseSaysWhenAutoIsOn)
{
    setParameter (processor, ParamIds::autoRelease, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    pressOn (&Inspect::release (ed()));
    EXPECT_EQ (Inspect::guideLine (ed()), "RELEASE  150 ms  (Auto is on)");
}

TEST_F (EditorGuide, StaysWithTheComponentThePressBeganOn)
{
    // The press began on the threshold knob's text box; wherever the mouse
    // goes, the guide stays on the knob until the release.
    juce::Component* textBox = nullptr;
    for (auto* child : Inspect::threshold (ed()).getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            textBox = child;
    ASSERT_NE (textBox, nullptr);

    pressOn (textBox);
    EXPECT_EQ (Inspect::guideFocus (ed()), 2);

    // A press on the editor's own panel is inside the editor but on no control.
    pressOn (&ed());
    EXPECT_EQ (Inspect::guideFocus (ed()), 0);

    // A press that began outside the editor keeps the guide empty.
    juce::Component elsewhere;
    pressOn (&elsewhere);
    EXPECT_EQ (Inspect::guideFocus (ed()), 0);
    EXPECT_TRUE (Inspect::guideLine (ed()).isEmpty());

    pressOn (nullptr);
    EXPECT_EQ (Inspect::guideFocus (ed()), 0);
}

TEST_F (EditorGuide, BassViewLightsUpOnTheTickAfterSplitIsDescribed)
{
    pressOn (&Inspect::split (ed()));
    EXPECT_FALSE (Inspect::bassView (ed()).highlighted); // set from the previous tick's focus
    Inspect::tick (ed());
    EXPECT_TRUE (Inspect::bassView (ed()).highlighted);

    pressOn (&Inspect::threshold (ed()));
    Inspect::tick (ed());
    EXPECT_FALSE (Inspect::bassView (ed()).highlighted);
}
