/*
 * Paints the two history graphs, which plot the stored trace vectors left to right with each index
 * spread evenly across the width. drawHistory picks the clipper or the limiter graph. Each graph
 * fills a rounded background, limits further drawing to its area, draws a labelled dB grid, then
 * the traces, and ends with a drawReadout plate fed by the take-off fields. The clipper graph
 * shows how deep the clipping cut as a band hanging from the top edge. The limiter graph stacks a
 * reduction band over an output band, adds a ceiling line, and lets guideFocus add highlights.
 */
#include "editor/EditorDrawing.h"
#include "editor/PluginEditor.h"

#include <functional>

using namespace editorDrawing;

namespace
{
// Clip drive at or below this many dB counts as off, and the graph shows a message instead of a
// trace.
constexpr float clipDriveOffDb = 0.05f;
constexpr float outputFloorDb = -31.0f; // just under the graph's bottom, so the area closes off-screen
constexpr float gridLevelsDb[] = { 6.0f, 0.0f, -6.0f, -12.0f, -18.0f, -24.0f };
// Smallest change in reduction between neighbouring samples, in dB, for a segment to count as
// rising or falling in the attack and release highlights.
constexpr float slopeThresholdDb = 0.05f;

float pointX (juce::Rectangle<float> area, size_t j, size_t n)
{
    // Spreads the first sample on the left edge and the last on the right. With area x 10, width
    // 100 and n 5, j 2 lands at 60. A single sample sits on the left edge, which also avoids
    // dividing by zero.
    return n > 1 ? area.getX() + (float) j / (float) (n - 1) * area.getWidth() : area.getX();
}

// The area between two series, upper envelope forwards and lower backwards.
juce::Path band (juce::Rectangle<float> area, const std::vector<float>& a, const std::function<float (size_t)>& b)
{
    juce::Path path;
    // b is called for every index of a, so it must accept any j below a.size(). An empty a gives
    // an empty path.
    const size_t n = a.size();
    if (n == 0)
        return path;

    for (size_t j = 0; j < n; ++j)
    {
        // Taking the larger value here and the smaller on the way back makes the shape right
        // whichever series is on top, so callers need not know which one that is.
        const juce::Point<float> point (pointX (area, j, n), limiterY (area, std::max (a[j], b (j))));
        if (j == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    // Counts down from n-1 to 0. Testing j-- > 0 stops before the unsigned index wraps below zero.
    for (size_t j = n; j-- > 0;)
        path.lineTo (pointX (area, j, n), limiterY (area, std::min (a[j], b (j))));

    path.closeSubPath();
    return path;
}

// Takes a positive depth and adds the minus sign itself: 1.0 reads "-1.0", 12.0 reads "-12".
juce::String clipGridLabel (float dB)
{
    // Deep scales read in whole decibels.
    return "-" + (dB < 10.0f ? juce::String (dB, 1) : juce::String (juce::roundToInt (dB)));
}
} // namespace

void OrvoAudioProcessorEditor::drawHistory (juce::Graphics& g, juce::Rectangle<float> area, View view) const
{
    if (view == View::clipper)
        drawClipperHistory (g, area);
    else
        drawLimiterHistory (g, area);
}

void OrvoAudioProcessorEditor::drawClipperHistory (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto& p = palette();
    const float x = area.getX();
    const float y = area.getY();
    const float w = area.getWidth();
    const float h = area.getHeight();

    g.setColour (p.line.withAlpha ((juce::uint8) 0x24));
    g.fillRoundedRectangle (area, 8.0f);

    // Restores the clip region on return, so the tighter clip below also covers the readout at the
    // end.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.toNearestIntEdges());

    const float range = clipRangeDb;
    g.setFont (familyFont (10.0f, true));
    for (int k = 1; k <= 3; ++k)
    {
        // Three rows at thirds of the scale. With clipRangeDb at 3 they sit at 1, 2 and 3 dB, the
        // last on the bottom edge, each label 12 px above its row.
        const float d = range * (float) k / 3.0f;
        const float yk = y + std::min (1.0f, d / range) * h;
        g.setColour (p.inkDim.withAlpha ((juce::uint8) 0x29));
        g.fillRect (x, yk, w, 1.0f);
        g.setColour (p.inkDim);
        g.drawText (clipGridLabel (d),
                    juce::Rectangle<int> ((int) x + 4, (int) yk - 12, 40, 11).toFloat(),
                    juce::Justification::centredLeft,
                    true);
    }

    if (clipDriveValue->load() <= clipDriveOffDb)
    {
        g.setColour (p.inkDim);
        g.setFont (familyFont (12.5f, true));
        g.drawText ("Clip is off: turn it up to see what it takes off the peaks",
                    juce::Rectangle<float> (x + 30.0f, y, std::max (w - 60.0f, 0.0f), h),
                    juce::Justification::centred,
                    true);
    }
    else if (! clipInTrace.empty())
    {
        // clipOutTrace is read alongside clipInTrace, so it must hold at least as many entries.
        const size_t n = clipInTrace.size();
        juce::Path curve;
        juce::Path taken;
        // The shape starts at the top-left corner, runs down through each depth point and returns
        // along the top edge, so the amount removed hangs from the top like a reduction meter.
        taken.startNewSubPath (x, y);
        for (size_t j = 0; j < n; ++j)
        {
            // Input -3 dB and output -5 dB give 2 dB, which on a 3 dB scale lands two thirds of
            // the way down. Depth past the scale is held at the bottom.
            const float depth = std::max (clipInTrace[j] - clipOutTrace[j], 0.0f);
            const juce::Point<float> point (pointX (area, j, n), y + juce::jlimit (0.0f, 1.0f, depth / range) * h);
            taken.lineTo (point);
            if (j == 0)
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);
        }
        taken.lineTo (x + w, y);
        taken.closeSubPath();

        g.setColour (p.warn.withAlpha ((juce::uint8) 0x73));
        g.fillPath (taken);

        // The outline only appears while the guide describes a clip-related control.
        if (guideFocus == focusClip || guideFocus == focusMatch || guideFocus == focusClipMode)
        {
            g.setColour (p.ink.withAlpha ((juce::uint8) 0x73));
            g.strokePath (curve,
                          juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    drawReadout (g, area, clipPeakTakeDb, clipAvgTakeDb, "CLIPPER TAKES OFF", 22.0f, 46, 30);
}

void OrvoAudioProcessorEditor::drawLimiterHistory (juce::Graphics& g, juce::Rectangle<float> area) const
{
    const auto& p = palette();
    const float x = area.getX();
    const float w = area.getWidth();
    const float bottom = area.getBottom();

    g.setColour (p.line.withAlpha ((juce::uint8) 0x59));
    g.fillRoundedRectangle (area, 10.0f);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (area.toNearestIntEdges());

    g.setFont (familyFont (10.0f, true));
    for (const float level : gridLevelsDb)
    {
        const float yLevel = limiterY (area, level);
        g.setColour (p.inkDim.withAlpha ((juce::uint8) (level == 0.0f ? 0x4C : 0x24)));
        g.fillRect (x, yLevel, w, 1.0f);
        g.setColour (p.inkDim);
        g.drawText (juce::String (juce::roundToInt (level)),
                    juce::Rectangle<int> ((int) x + 4, (int) yLevel - 12, 28, 11).toFloat(),
                    juce::Justification::centredLeft,
                    true);
    }

    const size_t n = outTrace.size();
    if (n > 0)
    {
        // band takes its count from limitInTrace and calls outAt for each index, so limitInTrace
        // must not be longer than outTrace.
        auto outAt = [this] (size_t j) { return outTrace[j]; };
        auto floorAt = [] (size_t) { return outputFloorDb; };

        g.setColour (p.inkDim.withAlpha ((juce::uint8) 0x5C));
        // The first band runs between limiter input and output, the amount taken off. The second
        // runs from the output down to outputFloorDb, filling everything under the output line.
        g.fillPath (band (area, limitInTrace, outAt));
        g.setColour (p.accent.withAlpha ((juce::uint8) 0x52));
        g.fillPath (band (area, outTrace, floorAt));

        juce::Path output;
        output.startNewSubPath (pointX (area, 0, n), limiterY (area, outTrace[0]));
        for (size_t j = 1; j < n; ++j)
            output.lineTo (pointX (area, j, n), limiterY (area, outTrace[j]));
        g.setColour (p.accent);
        g.strokePath (output, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

        if (guideFocus == focusThreshold)
        {
            g.setColour (p.ink.withAlpha ((juce::uint8) 0x73));
            g.fillPath (band (area, limitInTrace, outAt));
        }

        const bool growing = guideFocus == focusAttack || guideFocus == focusLookahead;
        const bool shrinking = guideFocus == focusRelease || guideFocus == focusAutoRelease;
        if ((growing || shrinking) && n >= 2)
        {
            g.setColour (p.ink);
            for (size_t j = 0; j + 1 < n; ++j)
            {
                const float now = limitInTrace[j] - outTrace[j];
                const float next = limitInTrace[j + 1] - outTrace[j + 1];
                // Reduction going from 1.0 to 1.2 dB between neighbours rises by 0.2, above the
                // 0.05 threshold, so that segment is drawn while attack is in focus. Changes
                // within 0.05 dB stay plain either way.
                const bool traced = growing ? next > now + slopeThresholdDb : next < now - slopeThresholdDb;
                if (traced)
                    g.drawLine (pointX (area, j, n),
                                limiterY (area, outTrace[j]),
                                pointX (area, j + 1, n),
                                limiterY (area, outTrace[j + 1]),
                                3.0f);
            }
        }
    }

    const bool ceilingFocus = guideFocus == focusCeiling;
    const float yCeiling = limiterY (area, ceilingValue->load());
    const float thickness = ceilingFocus ? 3.0f : 1.2f;
    g.setColour (ceilingFocus ? p.accent : p.ink.withAlpha ((juce::uint8) 0x8C));
    // The line is centred on the ceiling's y whatever its thickness.
    g.fillRect (x, yCeiling - thickness / 2.0f, w, thickness);
    g.setColour (ceilingFocus ? p.accent : p.inkDim);
    g.setFont (familyFont (10.5f, true));
    g.drawText ("ceiling",
                juce::Rectangle<int> ((int) (x + w) - 56, (int) yCeiling - 13, 52, 12).toFloat(),
                juce::Justification::centredRight,
                true);

    drawReadout (g, area, limitPeakTakeDb, limitAvgTakeDb, "LIMITER TAKES OFF", 26.0f, 38, 34);

    g.setFont (familyFont (10.5f, true));
    // Legend swatches sit 36 and 98 px from the left edge and 15 px above the bottom, each with
    // its name 13 px to its right.
    const struct
    {
        float offset;
        juce::Colour swatch;
        const char* name;
    } legend[] = { { 36.0f, p.accent, "out" }, { 98.0f, p.inkDim.withAlpha ((juce::uint8) 0x99), "limiter" } };
    for (const auto& entry : legend)
    {
        g.setColour (entry.swatch);
        g.fillRoundedRectangle (x + entry.offset, bottom - 15.0f, 9.0f, 9.0f, 2.0f);
        g.setColour (p.ink.withAlpha ((juce::uint8) 0xBF));
        g.drawText (entry.name,
                    juce::Rectangle<int> ((int) (x + entry.offset) + 13, (int) bottom - 17, 50, 13).toFloat(),
                    juce::Justification::centredLeft,
                    true);
    }
}
