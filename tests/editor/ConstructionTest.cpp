#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorConstruction : public EditorTest
{
};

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
        &Inspect::threshold (e),     &Inspect::clipDrive (e),   &Inspect::attack (e), &Inspect::release (e),
        &Inspect::bass (e),          &Inspect::lookahead (e),   &Inspect::bite (e),   &Inspect::ceiling (e),
        &Inspect::bassView (e),      &Inspect::autoRelease (e), &Inspect::split (e),  &Inspect::match (e),
        &Inspect::compactButton (e),
    };
    for (auto* control : controls)
        EXPECT_GT (control->getTooltip().length(), 20);

    for (auto* segmented : { &Inspect::modeSwitch (e), &Inspect::clipModeSwitch (e), &Inspect::deltaControl (e) })
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (segmented);
        ASSERT_NE (client, nullptr);
        EXPECT_GT (client->getTooltip().length(), 20);
    }

    EXPECT_EQ (dynamic_cast<juce::TooltipClient&> (Inspect::themeButton (e)).getTooltip(), "Switch light / dark");
    EXPECT_EQ (dynamic_cast<juce::TooltipClient&> (Inspect::helpButton (e)).getTooltip(), "Pop-up help: on or off");
    EXPECT_TRUE (Inspect::release (e).getTooltip().startsWith ("How fast it lets go, when Auto is off."));
}

TEST_F (EditorConstruction, NoButtonTakesTheKeyboard)
{
    juce::Array<juce::Button*> buttons;
    collectButtons (ed(), buttons);
    // Compact, Auto, Split bass, Match, theme, help and the bypass switch.
    EXPECT_EQ (buttons.size(), 7);
    for (auto* button : buttons)
    {
        EXPECT_FALSE (button->getWantsKeyboardFocus()) << button->getButtonText();
        EXPECT_FALSE (button->getMouseClickGrabsKeyboardFocus()) << button->getButtonText();
    }
}

TEST_F (EditorConstruction, ThemeButtonFlipsTheThemeForTheNextTick)
{
    const bool startDark = processor.theme.isDark();
    dynamic_cast<juce::Button&> (Inspect::themeButton (ed())).onClick();
    EXPECT_EQ (processor.theme.isDark(), !startDark);
    EXPECT_EQ (Inspect::lookAndFeelDark (ed()), startDark); // polled, not pushed
    Inspect::tick (ed());
    EXPECT_EQ (Inspect::lookAndFeelDark (ed()), !startDark);
}

TEST_F (EditorConstruction, ClosesCleanlyWhileAttachedToAutomatedParameters)
{
    // Attachments die before their controls; automation after the editor
    // has gone must not reach it.
    editor.reset();
    setParameter (processor, ParamIds::threshold, -3.0f);
    setParameter (processor, ParamIds::mode, 2.0f);
    setParameter (processor, ParamIds::delta, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    SUCCEED();
}
