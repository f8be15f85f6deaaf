/*
 * Drives the editor's periodic update. tick takes one meter snapshot and runs a fixed sequence:
 * theme, activity, history traces, control dimming, take-off figures, meters, bass view, clipper
 * range and guide line, then a repaint. State kept in the editor between ticks includes hold marks
 * and counters, smoothed bass values, the clip range and the audioRunning flag. copyTraces must
 * run before updateTakeOff and updateClipRange, which read the traces. updateActivity must run
 * before the reduction meters and bass view, which read audioRunning.
 */
#include "editor/PluginEditor.h"

#include "family/GuideText.h"
#include "family/ScalingEditor.h"

#include <cmath>
#include <iterator>

namespace
{
constexpr int stillTicksForStopped = 6;
constexpr int holdTicksBeforeFall = 45;
constexpr float levelFallDb = 0.6666667f; // about 20 dB per second
constexpr float clipRise = 0.25f;
constexpr float clipFallDb = 0.1f;
constexpr float limitRise = 0.3f;
constexpr float limitFallDb = 0.16666667f;
constexpr float bassSmoothing = 0.3f;
constexpr float bassRecoveryDb = 0.2f;
constexpr float clipRangeHeadroom = 1.25f;
constexpr float clipRangeMinDb = 3.0f;
constexpr float clipRangeShrinkDb = 0.08f;
constexpr float inactiveAlpha = 0.38f;

float toDb (float linear)
{
    // Anything at or below 1e-6, that is −120 dB, reads as −120, so silence still gives a finite
    // level.
    return linear > 1.0e-6f ? 20.0f * std::log10 (linear) : -120.0f;
}

bool isOn (const std::atomic<float>* raw)
{
    // A missing parameter counts as off.
    return raw != nullptr && raw->load() > 0.5f;
}

void setAlphaIfChanged (juce::Component& component, float alpha)
{
    // Alphas are compared as rounded 0..255 bytes, so setAlpha is only called when the byte
    // actually changes.
    auto toByte = [] (float a) { return juce::jlimit (0, 255, juce::roundToInt (a * 255.0f)); };
    if (toByte (component.getAlpha()) != toByte (alpha))
        component.setAlpha (alpha);
}

// Shared hold rule: a new peak resets the hold; after holdTicksBeforeFall
// ticks the mark falls by fall per tick, never below the bar.
void updateHold (OrvoAudioProcessorEditor::Meter& meter, int channel, float value, float fall)
{
    // A value equal to the hold also counts as a new peak and restarts the count.
    if (value >= meter.hold[channel])
    {
        meter.hold[channel] = value;
        meter.holdTicks[channel] = 0;
        return;
    }

    // holdTicks is 0 after a new peak and incremented after the test, so the fall first applies on
    // the 46th lower tick in a row.
    if (meter.holdTicks[channel]++ >= holdTicksBeforeFall)
        meter.hold[channel] = std::max (meter.hold[channel] - fall, meter.level[channel]);
}

void updateLevel (OrvoAudioProcessorEditor::Meter& meter, int channel, float peakLinear)
{
    const float dB = toDb (peakLinear);
    auto& level = meter.level[channel];
    // The level rises at once and falls 0.667 dB per tick, never past the new reading; for
    // example, −6 with a new −20 becomes about −6.67.
    level = dB >= level ? dB : std::max (level - levelFallDb, dB);
    updateHold (meter, channel, dB, levelFallDb);
}

void updateReduction (OrvoAudioProcessorEditor::Meter& meter, float reductionDb, float rise, float fall)
{
    auto& level = meter.level[0];
    // Rises are eased and falls are linear: with rise 0.25, a level of 0 facing a reduction of 4
    // goes to 1, then 1.75. Only channel 0 is used.
    level = reductionDb >= level ? level + (reductionDb - level) * rise : std::max (level - fall, reductionDb);
    updateHold (meter, 0, reductionDb, fall);
}

float smoothBass (float state, float target)
{
    // Deeper targets are approached by 30% of the gap per tick; for example, 0 toward −10 gives
    // −3.
    if (state > target)
        return state + (target - state) * bassSmoothing;
    // Otherwise the value climbs 0.2 dB per tick, capped at 0. It can step above the target and is
    // then pulled back on the next tick.
    return std::min (state + bassRecoveryDb, 0.0f);
}
} // namespace

void OrvoAudioProcessorEditor::tick()
{
    // Every peak and hold is taken on every tick, so none carries over stale.
    const auto meters = processorRef.meters.take();

    followTheme();
    updateActivity (meters);
    copyTraces();
    dimInactiveControls();
    updateTakeOff();
    updateLevelMeters (meters);
    updateReductionMeters (meters.clipGrHold, meters.limitGrHold);
    // bassView.highlighted here reads the guideFocus left by the previous tick, because
    // updateGuide runs later in this function.
    updateBassView (meters.bassGrHold, meters.restGrHold);

    updateClipRange();
    updateGuide();
    repaint();
}

void OrvoAudioProcessorEditor::followTheme()
{
    const bool dark = processorRef.theme.isDark();
    if (dark == lookAndFeel.dark)
        return;

    lookAndFeel.setDark (dark);
    sendLookAndFeelChange();
    // The frame paints the margin around the editor in the theme's colour.
    if (auto* frame = findParentComponentOfClass<family::ScalingEditor>())
        frame->repaint();
}

void OrvoAudioProcessorEditor::updateActivity (const orvo::MeterSnapshot& meters)
{
    const int blocks = meters.blocksProcessed;
    // A blocksProcessed count that does not change counts as a still tick; six in a row mark audio
    // as stopped, and any new block clears the count.
    stillTicks = blocks == lastBlocksProcessed ? stillTicks + 1 : 0;
    lastBlocksProcessed = blocks;
    audioRunning = stillTicks < stillTicksForStopped;
}

void OrvoAudioProcessorEditor::copyTraces()
{
    const auto& feed = processorRef.meters;
    constexpr int points = orvo::MeterFeed::historySize;
    // The traces are resized on every tick so they always hold historySize points; new points
    // start at 0.
    for (auto* trace : { &clipInTrace, &clipOutTrace, &limitInTrace, &outTrace, &limitGrTrace })
        trace->resize ((size_t) points, 0.0f);

    // Copying begins at the snapshot's historyIndex, and historyPoint receives indices from there
    // up to historyIndex + historySize − 1.
    const int start = feed.snapshot().historyIndex;
    for (int j = 0; j < points; ++j)
    {
        const auto point = feed.historyPoint (start + j);
        const auto k = (size_t) j;
        clipInTrace[k] = point.clipInDb;
        clipOutTrace[k] = point.clipOutDb;
        limitInTrace[k] = point.limitInDb;
        outTrace[k] = point.outDb;
        limitGrTrace[k] = point.limitGrDb;
    }
}

void OrvoAudioProcessorEditor::dimInactiveControls()
{
    const bool split = isOn (splitValue);
    const bool autoRelease = isOn (autoReleaseValue);

    setAlphaIfChanged (bassSlider, split ? 1.0f : inactiveAlpha);
    // Release is disabled and dimmed while auto release is on, whereas Bass is only dimmed while
    // split is off and stays usable.
    releaseSlider.setEnabled (! autoRelease);
    setAlphaIfChanged (releaseSlider, autoRelease ? inactiveAlpha : 1.0f);
}

void OrvoAudioProcessorEditor::updateTakeOff()
{
    float clipPeak = 0.0f;
    float limitPeak = 0.0f;
    double clipSum = 0.0;
    double limitSum = 0.0;

    const size_t n = clipInTrace.size();
    for (size_t j = 0; j < n; ++j)
    {
        // Clip take is output minus input, capped at 0, and limit take is gain reduction, also
        // capped at 0. The peaks keep the most negative values; the averages divide by the point
        // count and are 0 when there are no points.
        const float clipTake = std::min (clipOutTrace[j] - clipInTrace[j], 0.0f);
        const float limitTake = std::min (limitGrTrace[j], 0.0f);
        clipPeak = std::min (clipPeak, clipTake);
        limitPeak = std::min (limitPeak, limitTake);
        clipSum += clipTake;
        limitSum += limitTake;
    }

    clipPeakTakeDb = clipPeak;
    limitPeakTakeDb = limitPeak;
    clipAvgTakeDb = n > 0 ? (float) (clipSum / (double) n) : 0.0f;
    limitAvgTakeDb = n > 0 ? (float) (limitSum / (double) n) : 0.0f;
}

void OrvoAudioProcessorEditor::updateLevelMeters (const orvo::MeterSnapshot& meters)
{
    updateLevel (inMeter, 0, meters.inPeakL);
    updateLevel (inMeter, 1, meters.inPeakR);
    updateLevel (outMeter, 0, meters.outPeakL);
    updateLevel (outMeter, 1, meters.outPeakR);
}

void OrvoAudioProcessorEditor::updateReductionMeters (float clipHoldDb, float limitHoldDb)
{
    // When audio has stopped, both meters are fed 0 so they ease back instead of freezing on the
    // last reading.
    updateReduction (clipMeter, audioRunning ? -clipHoldDb : 0.0f, clipRise, clipFallDb);
    updateReduction (limitMeter, audioRunning ? -limitHoldDb : 0.0f, limitRise, limitFallDb);
}

void OrvoAudioProcessorEditor::updateBassView (float bassHoldDb, float restHoldDb)
{
    const bool split = isOn (splitValue);
    // With audio stopped or split off, both bass values are smoothed toward 0.
    const bool live = audioRunning && split;

    bassSmoothDb = smoothBass (bassSmoothDb, live ? bassHoldDb : 0.0f);
    restSmoothDb = smoothBass (restSmoothDb, live ? restHoldDb : 0.0f);

    bassView.enabled = split;
    bassView.highlighted = guideFocus == focusBass || guideFocus == focusSplit;
    bassView.bassDb = bassSmoothDb;
    bassView.restDb = restSmoothDb;
    bassView.repaint();
}

void OrvoAudioProcessorEditor::updateClipRange()
{
    float deepest = 0.0f;
    for (size_t j = 0; j < clipInTrace.size(); ++j)
        deepest = std::max (deepest, clipInTrace[j] - clipOutTrace[j]);

    // For example, a deepest clip of 5 dB wants ceil(6.25) = 7 dB, and the range is never below 3
    // dB. It grows at once but shrinks only 0.08 dB per tick, so going from 10 toward 7 it reads
    // 9.92 on the next tick.
    const float wanted = std::max (std::ceil (clipRangeHeadroom * deepest), clipRangeMinDb);
    clipRangeDb = std::max (clipRangeDb - clipRangeShrinkDb, wanted);
}

void OrvoAudioProcessorEditor::updateGuide()
{
    // These are cleared first so that any early return leaves no guide showing.
    guideFocus = focusNone;
    guideLine = {};

    juce::Component* held = holdTracker.held.get();

    // A held component outside this editor suppresses the guide; with nothing held, the pointer
    // must be over the editor or one of its children.
    if (held != nullptr && held != this && ! isParentOf (held))
        return;
    if (held == nullptr && ! isMouseOverOrDragging (true))
        return;

    // A held component takes precedence over hover; holding a child of a control counts as holding
    // the control.
    auto isHot = [held] (juce::Component& control)
    {
        if (held != nullptr)
            return held == &control || control.isParentOf (held);
        return control.isMouseOverOrDragging (true);
    };

    auto onOff = [] (const juce::Button& button) { return juce::String (button.getToggleState() ? "on" : "off"); };
    auto sliderText = [] (juce::Slider& slider) { return slider.getTextFromValue (slider.getValue()); };
    auto choiceText = [this] (const char* parameterID)
    {
        if (auto* parameter = processorRef.parameters.getParameter (parameterID))
            return parameter->getCurrentValueAsText();
        return juce::String();
    };

    struct Entry
    {
        int focus;
        juce::Component* control;
        const char* name;
    };

    const Entry entries[] = {
        { focusClip, &clipDriveSlider, "Clip" },
        { focusThreshold, &thresholdSlider, "Threshold" },
        { focusAttack, &attackSlider, "Attack" },
        { focusRelease, &releaseSlider, "Release" },
        { focusLookahead, &lookaheadSlider, "Look-ahead" },
        { focusBass, &bassSlider, "Bass" },
        { focusBite, &biteSlider, "Bite" },
        { focusCeiling, &ceilingSlider, "Ceiling" },
        { focusMode, &modeSwitch, "Mode" },
        { focusAutoRelease, &autoReleaseButton, "Auto release" },
        { focusSplit, &splitButton, "Split bass" },
        { focusMatch, &matchButton, "Match" },
        { focusClipMode, &clipModeSwitch, "Clip mode" },
    };

    // The first hot entry in table order wins.
    for (const auto& entry : entries)
    {
        if (! isHot (*entry.control))
            continue;

        juce::String value;
        // Sliders show their formatted value and buttons show on or off; the mode switch shows the
        // mode parameter's text, and any other control shows the clip mode's text.
        if (auto* slider = dynamic_cast<juce::Slider*> (entry.control))
            value = sliderText (*slider);
        else if (auto* button = dynamic_cast<juce::Button*> (entry.control))
            value = onOff (*button);
        else if (entry.control == &modeSwitch)
            value = choiceText (ParamIds::mode);
        else
            value = choiceText (ParamIds::clipMode);

        // The release value still shows while auto release is on, with a note that Auto is on.
        if (entry.focus == focusRelease && autoReleaseButton.getToggleState())
            value << "  (Auto is on)";

        guideFocus = entry.focus;
        guideLine = family::guideText (entry.name, value);
        return;
    }
}
