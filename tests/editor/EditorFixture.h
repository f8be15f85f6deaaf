/*
 * Shared ground for the editor tests. OrvoEditorProbe reads and sets the editor's members
 * directly, so tests can check layout, meters and guide state and drive tick by hand. The free
 * helpers set parameters by plain value, fill the meter history, render a component to an image
 * and compare colours by their largest channel difference. EditorTest owns a processor and an
 * editor built from its parameters, meters and theme; open() rebuilds the editor, so a test can
 * change stored state first and then get an editor that reads it when it is built.
 */
#pragma once

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMouse.h"
#include "support/SettingsSandbox.h"

#include <gtest/gtest.h>

#include <memory>

// Reaches the editor's display state, which only its own files write.
struct OrvoEditorProbe
{
    using Editor = OrvoAudioProcessorEditor;

    // Runs the editor's tick count times; tests use it to make the editor take up what it polls,
    // such as the theme or the held control.
    static void tick (Editor& e, int count = 1)
    {
        for (int i = 0; i < count; ++i)
            e.tick();
    }

    static bool compact (const Editor& e) { return e.compact; }
    static juce::TextButton& compactButton (Editor& e) { return e.compactButton; }
    static void clickCompact (Editor& e) { e.compactButton.onClick(); }

    static juce::Rectangle<int> panelArea (const Editor& e) { return e.panelArea; }
    static juce::Rectangle<int> cardArea (const Editor& e) { return e.cardArea; }
    static juce::Rectangle<int> clipperGraphArea (const Editor& e) { return e.clipperGraphArea; }
    static juce::Rectangle<int> limiterGraphArea (const Editor& e) { return e.limiterGraphArea; }
    static juce::Rectangle<int> meterArea (const Editor& e) { return e.meterArea; }
    static juce::Rectangle<int> loudnessArea (const Editor& e) { return e.loudnessArea; }
    // The index is not checked; the caller must pass one inside columnAreas.
    static juce::Rectangle<int> columnArea (const Editor& e, int i) { return e.columnAreas[(size_t) i]; }

    static juce::Slider& clipDrive (Editor& e) { return e.clipDriveSlider; }
    static juce::Slider& threshold (Editor& e) { return e.thresholdSlider; }
    static juce::Slider& attack (Editor& e) { return e.attackSlider; }
    static juce::Slider& release (Editor& e) { return e.releaseSlider; }
    static juce::Slider& lookahead (Editor& e) { return e.lookaheadSlider; }
    static juce::Slider& bass (Editor& e) { return e.bassSlider; }
    static juce::Slider& bite (Editor& e) { return e.biteSlider; }
    static juce::Slider& ceiling (Editor& e) { return e.ceilingSlider; }
    static juce::Component& modeSwitch (Editor& e) { return e.modeSwitch; }
    static juce::Component& clipModeSwitch (Editor& e) { return e.clipModeSwitch; }
    static juce::ToggleButton& autoRelease (Editor& e) { return e.autoReleaseButton; }
    static juce::ToggleButton& split (Editor& e) { return e.splitButton; }
    static juce::ToggleButton& match (Editor& e) { return e.matchButton; }
    static juce::Component& themeButton (Editor& e) { return e.themeButton; }
    static juce::Component& helpButton (Editor& e) { return e.helpButton; }
    static juce::Component& deltaControl (Editor& e) { return e.deltaControl; }
    static juce::Component& bypassStrip (Editor& e) { return e.bypassStrip; }
    static Editor::BassView& bassView (Editor& e) { return e.bassView; }

    static Editor::Meter& inMeter (Editor& e) { return e.inMeter; }
    static Editor::Meter& clipMeter (Editor& e) { return e.clipMeter; }
    static Editor::Meter& limitMeter (Editor& e) { return e.limitMeter; }
    static Editor::Meter& outMeter (Editor& e) { return e.outMeter; }

    static bool audioRunning (const Editor& e) { return e.audioRunning; }
    static float clipRangeDb (const Editor& e) { return e.clipRangeDb; }
    static float clipPeakTakeDb (const Editor& e) { return e.clipPeakTakeDb; }
    static float clipAvgTakeDb (const Editor& e) { return e.clipAvgTakeDb; }
    static float limitPeakTakeDb (const Editor& e) { return e.limitPeakTakeDb; }
    static float limitAvgTakeDb (const Editor& e) { return e.limitAvgTakeDb; }
    static const std::vector<float>& clipInTrace (const Editor& e) { return e.clipInTrace; }
    static const std::vector<float>& limitGrTrace (const Editor& e) { return e.limitGrTrace; }

    static int guideFocus (const Editor& e) { return e.guideFocus; }
    static const juce::String& guideLine (const Editor& e) { return e.guideLine; }
    // Sets the component the tracker reports as held, as a press on it would; nullptr means
    // nothing is held. The guide takes it up on the next tick.
    static void hold (Editor& e, juce::Component* component) { e.holdTracker.held = component; }
    static bool lookAndFeelDark (const Editor& e) { return e.lookAndFeel.dark; }
    static const FamilyPalette& palette (const Editor& e) { return e.lookAndFeel.palette; }
};

namespace editortest
{
using Probe = OrvoEditorProbe;

inline void setParameter (OrvoAudioProcessor& processor, const char* id, float plainValue)
{
    // The plain value is mapped into the parameter's own range, so a test can write -6 dB or
    // choice index 2 directly; notifying the host lets listeners and attachments hear the change.
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Fills every history ring with one value per series.
inline void fillHistories (OrvoAudioProcessor& p, float clipIn, float clipOut, float limitIn, float out, float limitGr)
{
    // Each slot from 0 to historySize - 1 gets the same point, its series in the order of
    // HistoryPoint's members.
    for (int i = 0; i < orvo::MeterFeed::historySize; ++i)
        p.getMeters().setHistoryPoint (i, { clipIn, clipOut, limitIn, out, limitGr });
}

// Sets one series of one history point.
inline void setTracePoint (OrvoAudioProcessor& p, int slot, float orvo::HistoryPoint::*series, float value)
{
    // Read, change, write back, so the other series of that slot keep their values; series names
    // one member, as in &orvo::HistoryPoint::limitGr.
    auto point = p.getMeters().historyPoint (slot);
    point.*series = value;
    p.getMeters().setHistoryPoint (slot, point);
}

inline juce::Image render (juce::Component& c)
{
    // The whole component with its children at scale 1, so a pixel's position in the image is its
    // position in the component.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

inline juce::MouseEvent clickAt (juce::Component& c, int x, int y)
{
    return orvo::test::mouseEventAt (c, { (float) x, (float) y });
}

// Pixel-colour distance: the largest channel difference.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    // Alpha is ignored. For example (10, 200, 30) against (14, 190, 30) gives 10.
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    // With the default tolerance of 6, the example above is not near; a tolerance of 10 or more
    // makes it near.
    return colourDistance (a, b) <= tolerance;
}
} // namespace editortest

namespace editortest
{
// A processor and its editor on their own, settings kept in a scratch folder.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    void open()
    {
        // The old editor is destroyed before the new one is built, so only one editor is ever
        // attached to the processor's parameters.
        editor.reset();
        editor = std::make_unique<OrvoAudioProcessorEditor> (
            EditorModel{ processor.parameters, processor.getMeters(), processor.theme });
    }

    OrvoAudioProcessorEditor& ed() { return *editor; }

    // Members are destroyed in reverse order: the editor goes first, before the processor it
    // points into, and the settings folder goes last.
    orvo::test::ScopedSettingsHome home;
    OrvoAudioProcessor processor;
    std::unique_ptr<OrvoAudioProcessorEditor> editor;
};
} // namespace editortest
