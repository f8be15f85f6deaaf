/*
 * Builds the editor and formats the knob texts. The constructor caches raw parameter pointers and
 * ties each slider and toggle to its parameter through attachments. It then replaces the
 * attachments' value texts, sets tooltips from the parameter table and adds the children. Finally
 * it restores compact mode from the saved state, sizes the window and starts the refresh timer,
 * whose callback calls tick. The static text functions turn a knob value into the string its box
 * shows, and timeFromText reads a typed time back in milliseconds.
 */
#include "editor/PluginEditor.h"

#include "editor/EditorHelp.h"

namespace
{
constexpr int textBoxWidth = 90;
constexpr int textBoxHeight = 18;

juce::String helpOf (const char* parameterID)
{
    return orvo::parameterRow (parameterID).help;
}

juce::StringArray choicesOf (const char* parameterID)
{
    // Copies the first numChoices() names of the parameter's row, in order, for the segmented
    // switches.
    const auto& entry = orvo::parameterRow (parameterID);
    juce::StringArray names;
    for (int i = 0; i < entry.numChoices(); ++i)
        names.add (entry.choices[(size_t) i]);
    return names;
}

juce::String timeText (double ms, int decimalsBelowOne)
{
    // Unit and precision follow the size. 1500 reads "1.50 s", 5 reads "5.0 ms" and 250 reads "250
    // ms". Below 1 ms the caller picks the decimals, so 0.25 with two reads "0.25 ms".
    if (ms >= 1000.0)
        return juce::String (ms / 1000.0, 2) + " s";
    if (ms < 1.0)
        return juce::String (ms, decimalsBelowOne) + " ms";
    if (ms < 10.0)
        return juce::String (ms, 1) + " ms";
    return juce::String (ms, 0) + " ms";
}

juce::String percentText (double percent, const char* zeroText)
{
    // Values under 0.5 would round to 0, so they show the caller's zero text instead. 49.6 reads
    // "50 %".
    if (percent < 0.5)
        return zeroText;
    return juce::String (juce::roundToInt (percent)) + " %";
}
} // namespace

OrvoAudioProcessorEditor::OrvoAudioProcessorEditor (EditorModel processor)
    : processorRef (processor)
    , deltaControl (processor.parameters.getParameter (ParamIds::delta))
    , tooltipWindow (this)
    , modeSwitch (processor.parameters, ParamIds::mode, choicesOf (ParamIds::mode))
    , clipModeSwitch (processor.parameters, ParamIds::clipMode, choicesOf (ParamIds::clipMode))
{
    lookAndFeel.setDark (false);

    // Looked up once here; the timer and the graphs then read them with load().
    splitValue = processor.parameters.getRawParameterValue (ParamIds::split);
    autoReleaseValue = processor.parameters.getRawParameterValue (ParamIds::autoRelease);
    clipDriveValue = processor.parameters.getRawParameterValue (ParamIds::clipDrive);
    ceilingValue = processor.parameters.getRawParameterValue (ParamIds::ceiling);

    themeButton.setTooltip (editorHelp::theme);
    themeButton.setWantsKeyboardFocus (false);
    helpButton.setTooltip (editorHelp::help);
    helpButton.setWantsKeyboardFocus (false);

    auto& tree = processor.parameters;
    thresholdAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::threshold, thresholdSlider);
    clipDriveAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::clipDrive, clipDriveSlider);
    attackAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::attack, attackSlider);
    releaseAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::release, releaseSlider);
    bassAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::bass, bassSlider);
    ceilingAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::ceiling, ceilingSlider);
    lookaheadAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::lookahead, lookaheadSlider);
    biteAttachment = std::make_unique<SliderAttachment> (tree, ParamIds::bite, biteSlider);
    autoReleaseAttachment = std::make_unique<ButtonAttachment> (tree, ParamIds::autoRelease, autoReleaseButton);
    splitAttachment = std::make_unique<ButtonAttachment> (tree, ParamIds::split, splitButton);
    matchAttachment = std::make_unique<ButtonAttachment> (tree, ParamIds::match, matchButton);

    // Level meters start at the floor; reduction meters start with nothing
    // taken off, so that their smoothed rise starts from zero.
    inMeter = outMeter = Meter{};
    clipMeter = limitMeter = Meter::nothingTakenOff();
    audioRunning = false;
    // Take-off readouts start at 0 dB, which drawReadout shows as "0 dB".
    clipPeakTakeDb = clipAvgTakeDb = limitPeakTakeDb = limitAvgTakeDb = 0.0f;

    setLookAndFeel (&lookAndFeel);

    // The attachments above installed the parameters' own texts; these
    // replace them, so they must come after.
    configureKnob (thresholdSlider, ParamIds::threshold, thresholdText);
    configureKnob (clipDriveSlider, ParamIds::clipDrive, clipDriveText);
    configureKnob (attackSlider, ParamIds::attack, attackText);
    configureKnob (releaseSlider, ParamIds::release, releaseText);
    // The time knobs show seconds from 1000 ms up, so typing seconds back
    // must work as well.
    attackSlider.valueFromTextFunction = timeFromText;
    releaseSlider.valueFromTextFunction = timeFromText;
    configureKnob (bassSlider, ParamIds::bass, bassText);
    configureKnob (lookaheadSlider, ParamIds::lookahead, lookaheadText);
    configureKnob (biteSlider, ParamIds::bite, biteText);
    configureKnob (ceilingSlider, ParamIds::ceiling, ceilingText);

    modeSwitch.setTooltip (helpOf (ParamIds::mode));
    bassView.setTooltip (editorHelp::bassView);
    autoReleaseButton.setTooltip (helpOf (ParamIds::autoRelease));
    splitButton.setTooltip (helpOf (ParamIds::split));
    matchButton.setTooltip (helpOf (ParamIds::match));
    clipModeSwitch.setTooltip (helpOf (ParamIds::clipMode));
    deltaControl.setTooltip (helpOf (ParamIds::delta));
    for (auto* child : std::initializer_list<juce::Component*>{ &modeSwitch,
                                                                &bassView,
                                                                &autoReleaseButton,
                                                                &splitButton,
                                                                &matchButton,
                                                                &clipModeSwitch })
        addAndMakeVisible (child);

    themeButton.onClick = [this] { processorRef.theme.toggle(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);
    addAndMakeVisible (deltaControl);

    // Compact mode is kept as a property of the parameter state and defaults to the full layout.
    // The button names the layout it switches to.
    compact = static_cast<bool> (processor.parameters.state.getProperty (family::keys::compact, false));
    compactButton.setButtonText (compact ? "Full" : "Compact");
    compactButton.setTooltip (editorHelp::compact);
    compactButton.onClick = [this] { toggleCompact(); };
    addAndMakeVisible (compactButton);
    addAndMakeVisible (bypassStrip);

    // Bypass binds the strip's toggle, not the strip itself.
    bypassAttachment = std::make_unique<ButtonAttachment> (tree, ParamIds::bypass, bypassStrip.toggle);

    // The saved theme is applied only once every child exists, and sendLookAndFeelChange passes it
    // on to all of them.
    lookAndFeel.setDark (processor.theme.isDark());
    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);

    if (compact)
        setSize (compactWidth, compactHeight);
    else
        setSize (fullWidth, fullHeight);

    // Runs after setSize, so which controls are shown matches the layout just chosen.
    applyCompactVisibility();
    // Passing true makes holdTracker receive mouse events from every child as well as from the
    // editor.
    addMouseListener (&holdTracker, true);
    // Started last, so the first tick finds every member set up.
    startTimer (timerIntervalMs);
}

OrvoAudioProcessorEditor::~OrvoAudioProcessorEditor()
{
    // Children must let go of the look-and-feel before it is destroyed with
    // the members; the attachments then go before their controls because
    // they are declared after them.
    setLookAndFeel (nullptr);
    removeMouseListener (&holdTracker);
}

void OrvoAudioProcessorEditor::timerCallback()
{
    tick();
}

void OrvoAudioProcessorEditor::configureKnob (juce::Slider& slider,
                                              const char* parameterID,
                                              juce::String (*text) (double))
{
    const auto& entry = orvo::parameterRow (parameterID);
    // updateText at the end makes the box show the new format at once instead of keeping the
    // attachment's text.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
    slider.setDoubleClickReturnValue (true, entry.defaultValue);
    slider.textFromValueFunction = text;
    slider.setTooltip (entry.help);
    slider.updateText();
    addAndMakeVisible (slider);
}

juce::String OrvoAudioProcessorEditor::thresholdText (double dB)
{
    // Values within 0.05 dB of zero read "0.0 dB", so rounding never shows "-0.0 dB".
    if (dB > -0.05)
        return "0.0 dB";
    return juce::String (dB, 1) + " dB";
}

juce::String OrvoAudioProcessorEditor::clipDriveText (double dB)
{
    // Drive under 0.05 dB reads "off". Anything above gets a plus sign: 2.5 reads "+2.5 dB".
    if (dB < 0.05)
        return "off";
    return "+" + juce::String (dB, 1) + " dB";
}

juce::String OrvoAudioProcessorEditor::attackText (double ms)
{
    return timeText (ms, 2);
}

juce::String OrvoAudioProcessorEditor::releaseText (double ms)
{
    // Release never goes below 1 ms, so it has no two-decimal range.
    return timeText (ms, 1);
}

juce::String OrvoAudioProcessorEditor::bassText (double percent)
{
    return percentText (percent, "0 %");
}

juce::String OrvoAudioProcessorEditor::lookaheadText (double ms)
{
    return juce::String (ms, 1) + " ms";
}

juce::String OrvoAudioProcessorEditor::biteText (double percent)
{
    return percentText (percent, "off");
}

juce::String OrvoAudioProcessorEditor::ceilingText (double dB)
{
    return juce::String (dB, 1) + " dB";
}

double OrvoAudioProcessorEditor::timeFromText (const juce::String& text)
{
    // Trimming and lowering let " 1.5 S " count as seconds. getDoubleValue reads the leading
    // number, and only a trailing s that is not part of ms multiplies it by 1000, so "20 ms" and
    // "20" both give 20.
    const auto trimmed = text.trim().toLowerCase();
    const double value = trimmed.getDoubleValue();
    const bool seconds = trimmed.endsWith ("s") && ! trimmed.endsWith ("ms");
    return seconds ? value * 1000.0 : value;
}
