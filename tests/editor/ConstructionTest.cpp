/*
 * Checks the editor as it is built: each control carries help text, no button takes the keyboard
 * focus, the theme button changes the shared theme at once while the editor's look follows only on
 * its next tick, and the editor can be destroyed while its parameters are still being changed.
 * Each test gets a new processor and editor from EditorTest's SetUp, with settings kept in a
 * scratch folder.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorConstruction : public EditorTest
{
};

// Walks the whole component tree depth first, so buttons nested at any depth are gathered, not
// only the editor's direct children; the count of seven below depends on that.
void collectButtons (juce::Component& root, juce::Array<juce::Button*>& buttons)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
            buttons.add (button);
        collectButtons (*child, buttons);
    }
}
} // namespace

TEST_F (EditorConstruction, EveryControlCarriesItsHelpText)
{
    auto& e = ed();
    juce::SettableTooltipClient* controls[] = {
        &Probe::threshold (e),     &Probe::clipDrive (e),   &Probe::attack (e), &Probe::release (e),
        &Probe::bass (e),          &Probe::lookahead (e),   &Probe::bite (e),   &Probe::ceiling (e),
        &Probe::bassView (e),      &Probe::autoRelease (e), &Probe::split (e),  &Probe::match (e),
        &Probe::compactButton (e),
    };
    for (auto* control : controls)
        EXPECT_GT (control->getTooltip().length(), 20);

    // The segmented controls are reached as plain components, so their tooltips come through a
    // cast; ASSERT ends the test if one is not a TooltipClient instead of going on with a null
    // pointer.
    for (auto* segmented : { &Probe::modeSwitch (e), &Probe::clipModeSwitch (e), &Probe::deltaControl (e) })
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (segmented);
        ASSERT_NE (client, nullptr);
        EXPECT_GT (client->getTooltip().length(), 20);
    }

    EXPECT_EQ (dynamic_cast<juce::TooltipClient&> (Probe::themeButton (e)).getTooltip(), "Switch light / dark");
    EXPECT_EQ (dynamic_cast<juce::TooltipClient&> (Probe::helpButton (e)).getTooltip(), "Pop-up help: on or off");
    EXPECT_TRUE (Probe::release (e).getTooltip().startsWith ("How fast it lets go, when Auto is off."));
    EXPECT_TRUE (dynamic_cast<juce::TooltipClient&> (Probe::deltaControl (e))
                     .getTooltip()
                     .startsWith ("Delta: hear only what the compressor is taking off"));
}

TEST_F (EditorConstruction, NoButtonTakesTheKeyboard)
{
    juce::Array<juce::Button*> buttons;
    collectButtons (ed(), buttons);
    // Compact, Auto, Split bass, Match, theme, help and the bypass switch.
    EXPECT_EQ (buttons.size(), 7);
    for (auto* button : buttons)
    {
        // Both flags are checked because a button that takes no focus by tabbing can still take it
        // when clicked.
        EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getButtonText();
        EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus()) << button->getButtonText();
    }
}

TEST_F (EditorConstruction, ThemeButtonFlipsTheThemeForTheNextTick)
{
    const bool startDark = processor.theme.isDark();
    // Calls onClick directly, so no mouse event is involved.
    dynamic_cast<juce::Button&> (Probe::themeButton (ed())).onClick();
    EXPECT_EQ (processor.theme.isDark(), ! startDark);
    // The processor's theme has already flipped, but the look and feel still shows the old one
    // until tick polls it.
    EXPECT_EQ (Probe::lookAndFeelDark (ed()), startDark); // polled, not pushed
    Probe::tick (ed());
    EXPECT_EQ (Probe::lookAndFeelDark (ed()), ! startDark);
}

TEST_F (EditorConstruction, ClosesCleanlyWhileAttachedToAutomatedParameters)
{
    // Attachments die before their controls; automation after the editor
    // has gone must not reach it.
    editor.reset();
    // The editor is gone, so these changes and the 10 ms of message loop that follows reach only
    // the processor; the test passes if nothing crashes.
    setParameter (processor, ParamIds::threshold, -3.0f);
    setParameter (processor, ParamIds::mode, 2.0f);
    setParameter (processor, ParamIds::delta, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    SUCCEED();
}
