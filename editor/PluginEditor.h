/*
 * Declares the editor and the small types it shares with its drawing code. EditorModel bundles
 * references to one instance's parameter tree, meter feed and theme. The editor copies those
 * references, so the objects they name must outlive it. The timer's callback calls tick, and the
 * paint and draw methods read the traces, meters, take-off values, clip range and guide focus kept
 * as members. Declaration order matters: the constructor's initialiser list follows it, and the
 * attachments come after their controls so they are destroyed first.
 */
#pragma once

#include "engine/MeterFeed.h"
#include "engine/Parameters.h"
#include "family/BypassStrip.h"
#include "family/DeltaControl.h"
#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"
#include "family/HelpButton.h"
#include "family/HelpTooltipWindow.h"
#include "family/HoldTracker.h"
#include "family/KitHelpers.h"
#include "family/SegmentedControl.h"
#include "family/SettingsFile.h"
#include "family/ThemeButton.h"
#include "family/ThemeState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// What the editor works on: one instance's parameters, meters and theme.
struct EditorModel
{
    juce::AudioProcessorValueTreeState& parameters;
    orvo::MeterFeed& meters;
    ThemeState& theme;
};

// The product editor. It lives inside family::ScalingEditor, lays itself out
// in its own unscaled pixels and polls the processor from a 33 ms timer.
class OrvoAudioProcessorEditor : public juce::Component, private juce::Timer
{
public:
    // One meter's bar and peak mark per channel. Level meters hold dBFS,
    // reduction meters the dB taken off as a positive number (channel 0 only).
    struct Meter
    {
        // At -120 dB a level meter starts at the bottom of any higher floor. nothingTakenOff
        // zeroes level and hold, so a reduction meter starts with no bar.
        float level[2]{ -120.0f, -120.0f };
        float hold[2]{ -120.0f, -120.0f };
        int holdTicks[2]{ 0, 0 };

        static Meter nothingTakenOff() { return { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 0, 0 } }; }
    };

    // drawHistory draws the clipper graph for clipper and the limiter graph for any other value.
    enum class View
    {
        clipper,
        limiter
    };

    // The split-bass reduction bars under the Bass knob. Fed by the timer,
    // it only paints.
    class BassView : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        void paint (juce::Graphics& g) override;

        bool enabled = false;
        bool highlighted = false;
        float bassDb = 0.0f;
        float restDb = 0.0f;

    private:
        void paintRow (juce::Graphics& g,
                       juce::Rectangle<float> row,
                       const juce::String& name,
                       float valueDb,
                       juce::Colour barColour) const;
    };

    // The live guide's focus: which control the guide line describes.
    enum GuideFocus
    {
        // A plain enum, so its values can be stored in and compared with the int guideFocus.
        // focusNone is 0, matching that field's starting value, and the history graphs test
        // guideFocus against these values to pick their highlights.
        focusNone = 0,
        focusClip,
        focusThreshold,
        focusAttack,
        focusRelease,
        focusLookahead,
        focusBass,
        focusBite,
        focusCeiling,
        focusMode,
        focusAutoRelease,
        focusSplit,
        focusMatch,
        focusClipMode
    };

    // Sizes in the editor's own unscaled pixels; the constructor picks the full or compact pair
    // from the saved mode.
    static constexpr int fullWidth = 860;
    static constexpr int fullHeight = 734;
    static constexpr int compactWidth = 468;
    static constexpr int compactHeight = 212;
    // 33 ms gives about 30 refreshes a second.
    static constexpr int timerIntervalMs = 33;

    explicit OrvoAudioProcessorEditor (EditorModel model);
    ~OrvoAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;

    void applyCompactVisibility();

    // One refresh: what the timer does every 33 ms. Public so that the
    // display can be stepped without a running message loop.
    void tick();

    // Value texts shown in the knobs' text boxes and in the guide line.
    static juce::String thresholdText (double dB);
    static juce::String clipDriveText (double dB);
    static juce::String attackText (double ms);
    static juce::String releaseText (double ms);
    static juce::String bassText (double percent);
    static juce::String lookaheadText (double ms);
    static juce::String biteText (double percent);
    static juce::String ceilingText (double dB);

    // Reads a typed time back: "1.5 s" is 1500 ms, a bare number is in ms.
    static double timeFromText (const juce::String& text);

private:
    // Tests read the display state through this.
    friend struct OrvoEditorProbe;

    void timerCallback() override;

    // Reset value and help come from the parameter's row of the table.
    void configureKnob (juce::Slider& slider, const char* parameterID, juce::String (*text) (double));
    void toggleCompact();
    void layoutFull();
    void layoutCompact();

    // Timer steps.
    void followTheme();
    void updateActivity (const orvo::MeterSnapshot& meters);
    void copyTraces();
    void dimInactiveControls();
    void updateTakeOff();
    void updateLevelMeters (const orvo::MeterSnapshot& meters);
    void updateReductionMeters (float clipHoldDb, float limitHoldDb);
    void updateBassView (float bassHoldDb, float restHoldDb);
    void updateClipRange();
    void updateGuide();

    // Painting.
    void paintHeader (juce::Graphics& g) const;
    void paintPanel (juce::Graphics& g, juce::Rectangle<float> panel) const;
    void paintCompact (juce::Graphics& g) const;
    void paintFull (juce::Graphics& g) const;
    void paintLoudnessRow (juce::Graphics& g) const;
    void paintCard (juce::Graphics& g) const;
    void paintGuideBubble (juce::Graphics& g) const;
    void drawMeter (juce::Graphics& g,
                    juce::Rectangle<float> area,
                    const juce::String& label,
                    const Meter& meter,
                    float floorDb,
                    bool reduction,
                    juce::Colour colour,
                    int bars) const;
    void drawReadout (juce::Graphics& g,
                      juce::Rectangle<float> area,
                      float nowDb,
                      float averageDb,
                      const juce::String& label,
                      float valueHeight,
                      int dx,
                      int dy) const;
    void drawHistory (juce::Graphics& g, juce::Rectangle<float> area, View view) const;
    void drawClipperHistory (juce::Graphics& g, juce::Rectangle<float> area) const;
    void drawLimiterHistory (juce::Graphics& g, juce::Rectangle<float> area) const;
    const FamilyPalette& palette() const;

    // The layout currently shown, read from the saved state in the constructor.
    bool compact = false;
    juce::TextButton compactButton{ "Compact" };
    int guideFocus = focusNone;
    family::HoldTracker holdTracker;
    juce::String guideLine;
    // Vertical span of the clipper graph in dB: a cut this deep reaches the bottom. It starts at
    // 3.
    float clipRangeDb = 3.0f;
    // Holds copies of the model's references, so it sees the live state rather than a snapshot.
    EditorModel processorRef;
    family::DeltaControl deltaControl;
    FamilyLookAndFeel lookAndFeel;
    // Constructed with the editor as its parent component.
    family::HelpTooltipWindow tooltipWindow;

    juce::Slider thresholdSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider clipDriveSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider attackSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider bassSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider releaseSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider ceilingSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::Slider lookaheadSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    SegmentedControl modeSwitch;
    juce::Slider biteSlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    BassView bassView;
    juce::ToggleButton autoReleaseButton{ "Auto" };
    juce::ToggleButton splitButton{ "Split bass" };
    juce::ToggleButton matchButton{ "Match" };
    SegmentedControl clipModeSwitch;
    ThemeButton themeButton;
    HelpButton helpButton;
    family::BypassStrip bypassStrip;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared after every control, so each attachment is destroyed before the control it binds.
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    std::unique_ptr<SliderAttachment> clipDriveAttachment;
    std::unique_ptr<SliderAttachment> attackAttachment;
    std::unique_ptr<SliderAttachment> releaseAttachment;
    std::unique_ptr<SliderAttachment> bassAttachment;
    std::unique_ptr<SliderAttachment> ceilingAttachment;
    std::unique_ptr<SliderAttachment> lookaheadAttachment;
    std::unique_ptr<SliderAttachment> biteAttachment;
    std::unique_ptr<ButtonAttachment> autoReleaseAttachment;
    std::unique_ptr<ButtonAttachment> splitAttachment;
    std::unique_ptr<ButtonAttachment> matchAttachment;

    juce::Rectangle<int> panelArea;
    juce::Rectangle<int> cardArea;
    juce::Rectangle<int> limiterGraphArea;
    juce::Rectangle<int> clipperGraphArea;
    juce::Rectangle<int> meterArea;
    juce::Rectangle<int> loudnessArea;
    std::array<juce::Rectangle<int>, 8> columnAreas;

    // The history graphs read these in pairs, index by index: clipOutTrace alongside clipInTrace,
    // and outTrace alongside limitInTrace.
    std::vector<float> clipInTrace;
    std::vector<float> clipOutTrace;
    std::vector<float> limitInTrace;
    std::vector<float> outTrace;
    std::vector<float> limitGrTrace;

    Meter inMeter;
    // Reduction meters start with nothing taken off; the constructor resets all four meters again
    // anyway.
    Meter clipMeter = Meter::nothingTakenOff();
    Meter limitMeter = Meter::nothingTakenOff();
    Meter outMeter;

    int lastBlocksProcessed = 0;
    int stillTicks = 0;
    bool audioRunning = false;

    // Passed to drawReadout as current and average values, which reads anything from -0.05 dB up
    // as 0 dB.
    float clipPeakTakeDb = 0.0f;
    float clipAvgTakeDb = 0.0f;
    float limitPeakTakeDb = 0.0f;
    float limitAvgTakeDb = 0.0f;

    // Smoothed split-bass reductions between ticks (dB, <= 0).
    float bassSmoothDb = 0.0f;
    float restSmoothDb = 0.0f;

    // Raw parameter values the timer and the graphs read.
    std::atomic<float>* splitValue = nullptr;
    // Null until the constructor fills them. The clipper graph and the ceiling line call load()
    // without a check, so they must not be drawn before construction ends.
    std::atomic<float>* autoReleaseValue = nullptr;
    std::atomic<float>* clipDriveValue = nullptr;
    std::atomic<float>* ceilingValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoAudioProcessorEditor)
};
