/*
 * Checks the knobs' text in both directions. getTextFromValue formats each parameter in its own
 * units, text boxes show the attached parameter values once the message loop has run, and typed
 * times read back in ms or s. It also checks that double-click returns each knob to its home.
 * sliderFor maps a parameter id to its Probe slider. The attachment test checks both ways: a
 * parameter moving its control, and a control writing the raw parameter value.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorValueText : public EditorTest
{
};

// One formatting case: parameter id, the value given and the text expected.
struct TextCase
{
    const char* id;
    double value;
    const char* text;
};

// Every id not listed, ceiling included, falls through to the ceiling slider.
juce::Slider& sliderFor (OrvoAudioProcessorEditor& e, const juce::String& id)
{
    if (id == ParamIds::threshold)
        return Probe::threshold (e);
    if (id == ParamIds::clipDrive)
        return Probe::clipDrive (e);
    if (id == ParamIds::attack)
        return Probe::attack (e);
    if (id == ParamIds::release)
        return Probe::release (e);
    if (id == ParamIds::bass)
        return Probe::bass (e);
    if (id == ParamIds::bite)
        return Probe::bite (e);
    if (id == ParamIds::lookahead)
        return Probe::lookahead (e);
    return Probe::ceiling (e);
}
} // namespace

TEST_F (EditorValueText, KnobsShowTheirValuesInTheirOwnWords)
{
    // The cases sit at rounding edges. Threshold and drive round to 0.1 dB, so 0.04 shows 0.0 dB
    // for threshold and "off" for drive, while 0.06 shows a tenth. Attack shows two decimals below
    // 1 ms, one at 5 ms and whole ms at 15. At 1500 ms it switches to seconds with two decimals.
    // Bass and bite round to whole percent, and bite reads "off" at 0.
    const TextCase cases[] = {
        { ParamIds::threshold, -0.04, "0.0 dB" },
        { ParamIds::threshold, -0.06, "-0.1 dB" },
        { ParamIds::threshold, -12.34, "-12.3 dB" },
        { ParamIds::clipDrive, 0.04, "off" },
        { ParamIds::clipDrive, 0.06, "+0.1 dB" },
        { ParamIds::clipDrive, 3.0, "+3.0 dB" },
        { ParamIds::attack, 0.5, "0.50 ms" },
        { ParamIds::attack, 5.0, "5.0 ms" },
        { ParamIds::attack, 15.0, "15 ms" },
        { ParamIds::attack, 1500.0, "1.50 s" },
        { ParamIds::release, 5.0, "5.0 ms" },
        { ParamIds::release, 150.0, "150 ms" },
        { ParamIds::release, 10000.0, "10.00 s" },
        { ParamIds::bass, 0.4, "0 %" },
        { ParamIds::bass, 0.6, "1 %" },
        { ParamIds::bass, 100.0, "100 %" },
        { ParamIds::bite, 0.4, "off" },
        { ParamIds::bite, 50.0, "50 %" },
        { ParamIds::ceiling, -1.0, "-1.0 dB" },
        { ParamIds::ceiling, 0.0, "0.0 dB" },
        { ParamIds::lookahead, 2.5, "2.5 ms" },
        { ParamIds::lookahead, 0.5, "0.5 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (sliderFor (ed(), c.id).getTextFromValue (c.value), juce::String (c.text))
            << c.id << " at " << c.value;
}

TEST_F (EditorValueText, TextBoxesFollowTheParameters)
{
    setParameter (processor, ParamIds::clipDrive, 3.0f);
    setParameter (processor, ParamIds::attack, 1500.0f);
    // Runs the message loop for 20 ms so pending parameter changes reach the sliders before their
    // text boxes are read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // The text box is the slider's only Label child.
    auto textOf = [] (juce::Slider& s)
    {
        // Returns the text of the first Label child, or an empty string if there is none.
        for (auto* child : s.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        return juce::String();
    };

    EXPECT_EQ (textOf (Probe::clipDrive (ed())), "+3.0 dB");
    EXPECT_EQ (textOf (Probe::attack (ed())), "1.50 s");
    // The knobs left alone show their defaults: threshold 0, release 150 ms, bite off.
    EXPECT_EQ (textOf (Probe::threshold (ed())), "0.0 dB");
    EXPECT_EQ (textOf (Probe::release (ed())), "150 ms");
    EXPECT_EQ (textOf (Probe::bite (ed())), "off");
}

TEST_F (EditorValueText, DoubleClickReturnsEachKnobToItsHome)
{
    // The cases hold references to the editor's sliders, so they are only valid while this editor
    // exists.
    const struct
    {
        juce::Slider& slider;
        double home;
    } cases[] = {
        { Probe::threshold (ed()), 0.0 }, { Probe::clipDrive (ed()), 0.0 }, { Probe::attack (ed()), 15.0 },
        { Probe::release (ed()), 150.0 }, { Probe::bass (ed()), 0.0 },      { Probe::lookahead (ed()), 2.5 },
        { Probe::bite (ed()), 0.0 },      { Probe::ceiling (ed()), -1.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (c.slider.isDoubleClickReturnEnabled()) << c.slider.getName();
        EXPECT_DOUBLE_EQ (c.slider.getDoubleClickReturnValue(), c.home) << c.slider.getName();
        // Every knob shares one setup: rotary drag, an editable 90 x 18 text box below it, and a
        // tooltip.
        EXPECT_EQ (c.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (c.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.slider.isTextBoxEditable());
        EXPECT_EQ (c.slider.getTextBoxWidth(), 90);
        EXPECT_EQ (c.slider.getTextBoxHeight(), 18);
        EXPECT_FALSE (c.slider.getTooltip().isEmpty());
    }
}

TEST_F (EditorValueText, ControlsAreAttachedByParameter)
{
    setParameter (processor, ParamIds::threshold, -6.0f);
    setParameter (processor, ParamIds::split, 1.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NEAR (Probe::threshold (ed()).getValue(), -6.0, 1.0e-4);
    EXPECT_TRUE (Probe::split (ed()).getToggleState());

    // sendNotificationSync notifies at once, so the parameter already reads -3 on the next line.
    Probe::ceiling (ed()).setValue (-3.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.parameters.getRawParameterValue (ParamIds::ceiling)->load(), -3.0f, 1.0e-4f);

    Probe::match (ed()).setToggleState (false, juce::sendNotificationSync);
    // Match is a switch, and a raw value below 0.5 reads as off.
    EXPECT_LT (processor.parameters.getRawParameterValue (ParamIds::match)->load(), 0.5f);
}

TEST_F (EditorValueText, TypedTimesAreReadInTheirUnits)
{
    auto& attack = Probe::attack (ed());
    EXPECT_NEAR (attack.getValueFromText ("1.50 s"), 1500.0, 1.0e-9);
    EXPECT_NEAR (attack.getValueFromText ("2s"), 2000.0, 1.0e-9);
    EXPECT_NEAR (attack.getValueFromText ("15 ms"), 15.0, 1.0e-9);
    // Text with no unit is taken as milliseconds.
    EXPECT_NEAR (attack.getValueFromText ("0.5"), 0.5, 1.0e-9);
    EXPECT_NEAR (Probe::release (ed()).getValueFromText ("10.00 s"), 10000.0, 1.0e-9);

    // What the box shows reads back as the same value.
    for (const double ms : { 0.5, 5.0, 15.0, 150.0, 1500.0 })
        EXPECT_NEAR (attack.getValueFromText (attack.getTextFromValue (ms)), ms, 1.0e-9) << ms;
}
