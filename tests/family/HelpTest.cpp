/*
 * Checks the pop-up help switch kept in a shared settings file. helpOnAt re-reads the file only
 * once more than 500 ms of the wrapping millisecond counter have passed, and toggleHelp writes the
 * file and the cache together. A missing or broken file leaves help on, and while help is off the
 * tooltip window withholds tips except on help buttons. It also checks the tooltip audit printout
 * and its Auditor timer, which starts only when TY_TIPS is set. The fixture calls forgetHelp
 * before and after each test so that no cached value carries over.
 */
#include "Pixels.h"
#include "SettingsFixture.h"

#include "family/FamilyLookAndFeel.h"
#include "family/Help.h"
#include "family/HelpButton.h"
#include "family/HelpTooltipWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

using family::test::coloursNear;

namespace
{
class HelpTest : public family::test::SettingsTest
{
protected:
    void SetUp() override { family::forgetHelp(); }
    void TearDown() override { family::forgetHelp(); }
};

// A millisecond-counter time well clear of 0, which means "never read".
constexpr juce::uint32 t0 = 100000;

// Builds one expected audit line: two spaces per depth, the type name padded to 28, the position
// in 4-wide fields, the size, the button text in brackets, then the tip. snprintf cuts anything
// past 511 characters.
juce::String line (int depth, const juce::Component& c, const char* buttonText, const char* tip)
{
    char text[512];
    std::snprintf (text,
                   sizeof (text),
                   "%s%-28s %4d,%4d  %dx%d  [%s]  %s\n",
                   juce::String::repeatedString ("  ", depth).toRawUTF8(),
                   typeid (c).name(),
                   c.getX(),
                   c.getY(),
                   c.getWidth(),
                   c.getHeight(),
                   buttonText,
                   tip);
    return text;
}

// A bare component type for the plain group and the hidden container; neither gets a line of its
// own in the expected audit.
struct Panel : juce::Component
{
};

// An editor-like tree: knobs, buttons, a group, a hidden group and a speck.
struct AuditedEditor : juce::Component
{
    // Each child covers one audit case. knob has a tip, boxedKnob has none, go sits one level down
    // inside group, hiddenButton sits in an invisible container, and speck is only 3 pixels wide.
    AuditedEditor()
    {
        knob.setTooltip ("Sets the threshold.");
        knob.setBounds (10, 20, 100, 100);
        boxedKnob.setBounds (120, 20, 80, 110);
        go.setTooltip ("Starts it.");
        go.setBounds (5, 6, 60, 24);
        group.setBounds (0, 140, 200, 40);
        group.addAndMakeVisible (go);
        hiddenButton.setBounds (0, 0, 50, 20);
        hidden.addAndMakeVisible (hiddenButton);
        hidden.setBounds (0, 190, 200, 30);
        hidden.setVisible (false);
        speck.setBounds (300, 0, 3, 20);
        speck.setTooltip ("Too small to matter.");
        for (auto* c : std::initializer_list<juce::Component*>{ &knob, &boxedKnob, &group, &speck })
            addAndMakeVisible (c);
        addChildComponent (hidden);
        setSize (400, 300);
    }

    juce::Slider knob{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
    juce::Slider boxedKnob{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    Panel group, hidden;
    juce::TextButton go{ "Go" }, hiddenButton{ "Secret" };
    juce::TextButton speck{ "x" };
};
} // namespace

TEST_F (HelpTest, HelpIsOnWithoutASettingsFile)
{
    EXPECT_TRUE (family::helpOnAt (t0));
    EXPECT_FALSE (sharedFile().exists());
    EXPECT_EQ (family::helpSettingsOptions().getDefaultFile(), sharedFile());
}

TEST_F (HelpTest, TheFileIsReadAgainOnlyAfterHalfASecond)
{
    store (family::helpSettingsOptions(), family::keys::help, false);
    EXPECT_FALSE (family::helpOnAt (t0));

    // The read at t0 cached false. The file now says true, but at 500 ms the cache still answers,
    // and only at 501 ms is the file read again.
    store (family::helpSettingsOptions(), family::keys::help, true);
    EXPECT_FALSE (family::helpOnAt (t0 + 500)) << "cached";
    EXPECT_TRUE (family::helpOnAt (t0 + 501));

    // The counter wraps; the difference is taken modulo 2^32.
    family::rememberHelp (false, 0xFFFFFF00u);
    // From 0xFFFFFF00, 0xF0 is 256 + 240 = 496 ms later and still cached; 0x200 is 256 + 512 = 768
    // ms later, so the file's true is read.
    EXPECT_FALSE (family::helpOnAt (0x000000F0u));
    EXPECT_TRUE (family::helpOnAt (0x00000200u));
}

TEST_F (HelpTest, ToggleWritesTheFileAndTheCacheAtOnce)
{
    store (family::helpSettingsOptions(), family::keys::scale, 1.25);
    ASSERT_TRUE (family::helpOn());

    family::toggleHelp();
    EXPECT_FALSE (family::helpOn()) << "well within half a second";
    EXPECT_EQ (stored (family::helpSettingsOptions(), family::keys::help), "0");

    family::toggleHelp();
    EXPECT_TRUE (family::helpOn());
    EXPECT_EQ (stored (family::helpSettingsOptions(), family::keys::help), "1");
    // Toggling rewrites only the help key, and the scale stored beforehand survives both writes.
    EXPECT_EQ (stored (family::helpSettingsOptions(), family::keys::scale), "1.25");
}

TEST_F (HelpTest, GarbageSettingsLeaveHelpOn)
{
    // The file is cut off mid-element, so it cannot be parsed.
    storeRaw (sharedFile(), "<PROPERTIES><VALUE name=\"help\"");
    EXPECT_TRUE (family::helpOnAt (t0));
}

TEST_F (HelpTest, TipsShowOnlyWhileHelpIsOnExceptTheHelpButtons)
{
    juce::Slider knob;
    knob.setTooltip ("Sets the threshold.");
    HelpButton help;
    juce::Component editor;
    family::HelpTooltipWindow tips (&editor);
    EXPECT_EQ (tips.getParentComponent(), &editor);

    EXPECT_TRUE (family::helpShowsTipFor (knob));
    EXPECT_TRUE (family::helpShowsTipFor (help));

    family::toggleHelp();
    // With help off the knob's tip is withheld and the window returns an empty tip, but the help
    // button keeps its own tooltip so that help can be turned back on.
    EXPECT_FALSE (family::helpShowsTipFor (knob));
    EXPECT_TRUE (tips.getTipFor (knob).isEmpty());
    EXPECT_TRUE (family::helpShowsTipFor (help));
    EXPECT_EQ (help.getTooltip(), "Pop-up help: on or off");
}

TEST_F (HelpTest, HelpButtonIsNamedKeylessAndClickToggles)
{
    HelpButton help;
    EXPECT_EQ (help.getName(), "help");
    EXPECT_FALSE (help.getWantsKeyboardFocus());

    help.triggerClick();
    // The click's effect is given 20 ms of message loop before the file is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (family::helpOn());
    EXPECT_EQ (stored (family::helpSettingsOptions(), family::keys::help), "0");
}

TEST_F (HelpTest, HelpButtonPaintsADiscWhenOnAndARingWhenOff)
{
    FamilyLookAndFeel laf;
    laf.setDark (true);
    const auto p = laf.palette;
    HelpButton help;
    help.setLookAndFeel (&laf);
    help.setBounds (0, 0, 24, 24);
    // The 18-pixel icon starts at (3, 3); (6, 12) is inside it, left of the mark.
    const auto paint = [&] (bool highlighted)
    {
        auto image = family::test::blankImage (24, 24);
        juce::Graphics g (image);
        help.paintButton (g, highlighted, false);
        return image;
    };

    auto image = paint (false);
    EXPECT_TRUE (coloursNear (image.getPixelAt (6, 12), p.accent));
    EXPECT_EQ (image.getPixelAt (1, 12).getAlpha(), 0);

    // Sets the cached state to off at the current counter time, so the next paints see help off
    // without the file being touched.
    family::rememberHelp (false, juce::Time::getMillisecondCounter());
    image = paint (false);
    EXPECT_EQ (image.getPixelAt (6, 12).getAlpha(), 0) << "no fill when off";
    // The ring's edge at x 3 is compared with its alpha forced to full, since partial coverage
    // lowers only the alpha; the alpha is then checked separately to be over half.
    EXPECT_TRUE (coloursNear (image.getPixelAt (3, 12).withAlpha ((juce::uint8) 0xFF), p.inkDim, 3));
    EXPECT_GT (image.getPixelAt (3, 12).getAlpha(), 0x80);

    image = paint (true);
    EXPECT_TRUE (coloursNear (image.getPixelAt (3, 12).withAlpha ((juce::uint8) 0xFF), p.ink, 3)) << "hovered";
    help.setLookAndFeel (nullptr);
}

TEST_F (HelpTest, AuditListsVisibleControlsWithTheirHelpTexts)
{
    AuditedEditor editor;

    testing::internal::CaptureStdout();
    // Only knob, boxedKnob and go are expected. The plain groups, the hidden container's button
    // and the 3-pixel speck produce no lines.
    family::auditTooltips (editor, 0);
    const juce::String output (testing::internal::GetCapturedStdout());

    const auto expected = line (0, editor.knob, "", "Sets the threshold.")
                          + line (0, editor.boxedKnob, "", "NO HELP TEXT") + line (1, editor.go, "Go", "Starts it.");
    EXPECT_EQ (output, expected);
}

TEST_F (HelpTest, AuditorPrintsOnceWithAHeaderAndIgnoresADeletedTarget)
{
    auto editor = std::make_unique<AuditedEditor>();
    family::HelpTooltipWindow::Auditor auditor;
    auditor.target = editor.get();
    auditor.startTimer (1000);

    testing::internal::CaptureStdout();
    // One callback prints a header with the target's type name and size, followed by the audit,
    // and then stops the timer.
    auditor.timerCallback();
    const juce::String output (testing::internal::GetCapturedStdout());
    EXPECT_FALSE (auditor.isTimerRunning());
    EXPECT_TRUE (
        output.startsWith (juce::String ("--- help text audit of ") + typeid (AuditedEditor).name() + " (400x300)\n"));
    EXPECT_TRUE (output.contains ("Sets the threshold."));
    EXPECT_FALSE (output.contains ("Secret"));

    editor.reset();
    testing::internal::CaptureStdout();
    // Once the editor is deleted, target no longer reaches it and the callback prints nothing.
    auditor.timerCallback();
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

TEST_F (HelpTest, TheAuditStartsOnlyWhenItsSwitchIsSet)
{
    juce::Component editor;
    ::unsetenv ("TY_TIPS");
    {
        family::HelpTooltipWindow tips (&editor);
        EXPECT_FALSE (tips.auditor.isTimerRunning());
    }
    ::setenv ("TY_TIPS", "", 1);
    {
        // TY_TIPS being present, even with an empty value, starts the auditor on a 120 ms timer
        // aimed at the editor.
        family::HelpTooltipWindow tips (&editor);
        EXPECT_TRUE (tips.auditor.isTimerRunning());
        EXPECT_EQ (tips.auditor.getTimerInterval(), 120);
        EXPECT_EQ (tips.auditor.target.getComponent(), &editor);
    }
    ::unsetenv ("TY_TIPS");
}
