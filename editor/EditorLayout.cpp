/*
 * Places the editor's children for its two sizes and switches between them. resized sets the
 * header buttons and the bypass strip, then hands over to layoutFull or layoutCompact. Those two
 * fill the shared areas that painting and mouse handling read. toggleCompact flips the mode,
 * records it in the parameter state, changes which controls are visible and resizes through an
 * enclosing ScalingEditor when there is one. A click on the loudness area asks the meters to
 * reset, and a click on the meter column drops each hold mark to its meter's current level.
 */
#include "editor/PluginEditor.h"

#include "family/ScalingEditor.h"

namespace
{
constexpr int headerButtonY = 20;
constexpr int headerButtonSize = 28;
constexpr int bypassStripHeight = 46;
constexpr int meterColumnWidth = 138;
constexpr int graphGap = 16;
constexpr int cardHeight = 178;
constexpr int columnHeight = 174;
constexpr int knobHeight = 82;
constexpr int knobGap = 4;
} // namespace

void OrvoAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    themeButton.setBounds (w - 52, headerButtonY, headerButtonSize, headerButtonSize);
    helpButton.setBounds (w - 86, headerButtonY, headerButtonSize, headerButtonSize);
    // These are the compact button's full-layout bounds; layoutCompact runs afterwards and moves
    // it, so this order must stay.
    compactButton.setBounds (w - 182, headerButtonY, 86, headerButtonSize);
    deltaControl.setBounds (206, 17, 62, 28);
    bypassStrip.setBounds (0, h - bypassStripHeight, w, bypassStripHeight);

    if (compact)
        layoutCompact();
    else
        layoutFull();
}

void OrvoAudioProcessorEditor::layoutFull()
{
    const int w = getWidth();
    const int h = getHeight();

    panelArea = { 24, 58, w - 48, h - 320 };

    // Margins are 40 px each side; the meter column takes up to 138 px at the right of the
    // remaining width.
    const int available = std::max (0, w - 80);
    const int meterWidth = std::min (available, meterColumnWidth);
    // The display height works out to h − 402, floored at 0; for example, h = 700 gives 298.
    const int displayHeight = std::max (50, h - 352) - 50;
    meterArea = { 40 + available - meterWidth, 74, meterWidth, displayHeight };

    const int graphWidth = (available - meterWidth) - std::min (available - meterWidth, graphGap);
    // The clipper graph gets 38% of the display, at least 90 px but never more than the display.
    // With 298 px it gets 113, which leaves a 10 px gap and 175 px for the limiter graph.
    const int clipperHeight = std::min (displayHeight, std::max (90, (38 * displayHeight) / 100));
    const int gap = std::min (displayHeight - clipperHeight, 10);
    clipperGraphArea = { 40, 74, graphWidth, clipperHeight };
    limiterGraphArea = { 40, 74 + clipperHeight + gap, graphWidth, displayHeight - clipperHeight - gap };

    loudnessArea = { (3 * (w - 48)) / 4 + 16, displayHeight + 80, (w - 48) / 4, 40 };
    cardArea = { 34, h - 258, w - 68, cardHeight };

    // The card is split into eight equal columns; each knob is 4 px narrower than its column and
    // never has negative width.
    const int column = (w - 68) / 8;
    const int knobWidth = std::max (column, knobGap) - knobGap;
    for (int i = 0; i < (int) columnAreas.size(); ++i)
        columnAreas[(size_t) i] = { 34 + i * column, h - 258, column, columnHeight };

    // The order matches the captions in paintFull; because the loop runs to columnAreas.size(),
    // columnAreas must hold no more than these eight areas.
    juce::Slider* knobs[] = { &clipDriveSlider, &thresholdSlider, &attackSlider, &releaseSlider,
                              &lookaheadSlider, &bassSlider,      &biteSlider,   &ceilingSlider };
    for (size_t i = 0; i < columnAreas.size(); ++i)
        knobs[i]->setBounds (columnAreas[i].getX() + 2, h - 228, knobWidth, knobHeight);

    const int cardBottom = cardArea.getBottom();
    auto centreOf = [this] (int i) { return columnAreas[(size_t) i].getX() + columnAreas[(size_t) i].getWidth() / 2; };

    // These controls sit near the card's bottom, centred on a column: auto release under Release,
    // clip mode and match under Clip, split and the bass view under Bass.
    autoReleaseButton.setBounds (centreOf (3) - 34, cardBottom - 34, 68, 26);
    clipModeSwitch.setBounds (centreOf (0) - 38, cardBottom - 38, 76, 26);
    matchButton.setBounds (centreOf (0) - 32, cardBottom - 62, 64, 24);
    splitButton.setBounds (centreOf (5) - 50, cardBottom - 34, 100, 26);
    bassView.setBounds (columnAreas[5].getX() + 4, cardBottom - 64, columnAreas[5].getWidth() - 8, 26);

    modeSwitch.setBounds (w / 2 - 105, headerButtonY, 210, headerButtonSize);
}

void OrvoAudioProcessorEditor::layoutCompact()
{
    const int w = getWidth();

    compactButton.setBounds (w - 104, 12, 80, 26);
    panelArea = { 24, 50, w - 48, 150 };
    meterArea = { 40, 84, 62, 104 };
    // The compact view uses only the first two columns, for Clip and Threshold.
    columnAreas[0] = { 120, 50, 86, 150 };
    columnAreas[1] = { 206, 50, 86, 150 };

    clipDriveSlider.setBounds (126, 78, 74, 112);
    const auto& thresholdColumn = columnAreas[1];
    thresholdSlider.setBounds (thresholdColumn.getX() + 6,
                               thresholdColumn.getY() + 28,
                               std::max (0, thresholdColumn.getWidth() - 12),
                               std::max (10, thresholdColumn.getHeight() - 28) - 10);

    // The loudness text starts 14 px right of the threshold column and ends 16 px inside the
    // panel's right edge.
    loudnessArea = { thresholdColumn.getRight() + 14,
                     panelArea.getY() + 14,
                     panelArea.getWidth() - (thresholdColumn.getRight() - panelArea.getX()) - 30,
                     panelArea.getHeight() - 24 };

    // The compact view has no card and no graphs, so their areas are left empty.
    cardArea = {};
    limiterGraphArea = {};
    clipperGraphArea = {};
}

void OrvoAudioProcessorEditor::applyCompactVisibility()
{
    // Clip and threshold appear in both views; compactButton is in neither list, so it is always
    // shown.
    thresholdSlider.setVisible (true);
    clipDriveSlider.setVisible (true);

    const bool full = ! compact;
    for (auto* child : std::initializer_list<juce::Component*>{ &attackSlider,
                                                                &bassSlider,
                                                                &releaseSlider,
                                                                &ceilingSlider,
                                                                &lookaheadSlider,
                                                                &biteSlider,
                                                                &modeSwitch,
                                                                &bassView,
                                                                &autoReleaseButton,
                                                                &splitButton,
                                                                &matchButton,
                                                                &clipModeSwitch,
                                                                &deltaControl,
                                                                &bypassStrip,
                                                                &themeButton,
                                                                &helpButton })
        child->setVisible (full);
}

void OrvoAudioProcessorEditor::toggleCompact()
{
    compact = ! compact;
    processorRef.parameters.state.setProperty (family::keys::compact, compact, nullptr);
    compactButton.setButtonText (compact ? "Full" : "Compact");
    applyCompactVisibility();

    const int w = compact ? compactWidth : fullWidth;
    const int h = compact ? compactHeight : fullHeight;

    // An enclosing ScalingEditor, if found, is given the new content size; otherwise the editor
    // sizes itself, and JUCE then calls resized.
    for (auto* parent = getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        if (auto* frame = dynamic_cast<family::ScalingEditor*> (parent))
        {
            frame->setContentSize (w, h);
            return;
        }
    }

    setSize (w, h);
}

void OrvoAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();

    if (loudnessArea.contains (position))
        processorRef.meters.requestReset();

    if (meterArea.contains (position))
    {
        // Each hold is set to its current level on both channels, so hold marks restart from the
        // bars on the next tick.
        for (auto* meter : { &inMeter, &clipMeter, &limitMeter, &outMeter })
            for (int channel = 0; channel < 2; ++channel)
                meter->hold[channel] = meter->level[channel];
    }
}
