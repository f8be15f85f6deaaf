/*
 * Draws a pill-shaped track split evenly into labelled segments. The selected segment gets a
 * raised, shadowed chip, and the segment under the mouse a faint one. Mouse moves update hover,
 * which is -1 while the mouse is outside. A release inside the control passes the segment under it
 * to userPicked, which by default just selects it. A subclass can override userPicked and call
 * setSelected later instead.
 */
#include "family/SegmentedSwitch.h"

#include "family/FamilyFont.h"
#include "family/FamilyPalette.h"

#include <algorithm>

namespace
{
constexpr float trackInset = 1.0f;
constexpr float chipInset = 3.0f;
constexpr float chipShrink = 4.0f; // the chip is this much narrower and lower than its segment
constexpr float labelHeight = 12.0f;

constexpr juce::uint8 trackFillAlpha = 0x73;
constexpr juce::uint8 trackOutlineAlpha = 0x59;
constexpr juce::uint8 hoverChipAlpha = 0x8C;
constexpr juce::uint8 idleTextAlpha = 0xB2;

// Shadow opacity grows with the palette's shadowStrength and stops at the cap: strength 2 gives
// 0.24, and strength 5 would give 0.6 but is held at 0.5.
constexpr float shadowOpacityPerStrength = 0.12f;
constexpr float shadowOpacityCap = 0.5f;
constexpr int shadowRadius = 5;
const juce::Point<int> shadowOffset{ 0, 1 };
} // namespace

SegmentedSwitch::SegmentedSwitch (juce::StringArray segmentLabels)
    : labels (std::move (segmentLabels))
{
}

SegmentedSwitch::~SegmentedSwitch() = default;

void SegmentedSwitch::setSelected (int index)
{
    // The index is clamped into the segment range, so 5 on three segments selects 2. With no
    // segments the selection stays 0.
    selected = juce::jlimit (0, std::max (numSegments() - 1, 0), index);
    repaint();
}

void SegmentedSwitch::userPicked (int index)
{
    setSelected (index);
}

int SegmentedSwitch::segmentAt (int x) const noexcept
{
    // A control narrower than 2 pixels still divides by at least 1.
    const auto n = numSegments();
    // Each segment owns an equal slice of the width. Three segments on 90 pixels map x 45 to 1 and
    // x 89 to 2, and an x outside the control is clamped to the nearest end. Callers check for at
    // least one segment first.
    return juce::jlimit (0, n - 1, (n * x) / std::max (getWidth(), 1));
}

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    if (numSegments() > 0)
    {
        const auto k = segmentAt (e.x);

        if (k != hover)
        {
            hover = k;
            repaint();
        }
    }

    // The pointing cursor is set on every move, even when there are no segments.
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hover != -1)
    {
        hover = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    // A press released outside the control picks nothing.
    const auto inside = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < getHeight();

    // A release outside the control, or on a control with no segments, picks nothing.
    if (inside && numSegments() > 0)
        userPicked (segmentAt (e.x));
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);

    // The track is inset one pixel on each side. Its corner radius is half its height, which gives
    // it round ends.
    const auto w2 = std::max ((float) getWidth() - 2.0f * trackInset, 0.0f);
    const auto h2 = std::max ((float) getHeight() - 2.0f * trackInset, 0.0f);
    const juce::Rectangle<float> track{ trackInset, trackInset, w2, h2 };

    g.setColour (p.well.withAlpha (trackFillAlpha));
    g.fillRoundedRectangle (track, h2 * 0.5f);
    g.setColour (p.inkDim.withAlpha (trackOutlineAlpha));
    g.drawRoundedRectangle (track, h2 * 0.5f, 1.0f);

    const auto n = numSegments();

    if (n <= 0)
        return;

    // Each chip starts 3 pixels into its slice and is 4 narrower than the slice. A width of 122
    // with three segments gives s of 40, and chip 1 at x 43, 36 wide.
    const auto s = w2 / (float) n;
    const auto sw = std::max (s - chipShrink, 0.0f);
    const auto sh = std::max (h2 - chipShrink, 0.0f);
    const auto corner = sh * 0.5f;

    g.setFont (familyFont (labelHeight, false));

    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> chip{ (float) i * s + chipInset, chipInset, sw, sh };
        auto textColour = p.ink.withAlpha (idleTextAlpha);

        if (i == selected)
        {
            juce::Path path;
            path.addRoundedRectangle (chip, corner);

            const auto shadowOpacity = std::min (shadowOpacityPerStrength * p.shadowStrength, shadowOpacityCap);
            juce::DropShadow (juce::Colours::black.withAlpha (shadowOpacity), shadowRadius, shadowOffset)
                .drawForPath (g, path);

            g.setColour (p.raised);
            g.fillPath (path);
            textColour = p.ink;
        }
        else if (i == hover)
        {
            g.setColour (p.raised.withAlpha (hoverChipAlpha));
            g.fillRoundedRectangle (chip, corner);
        }

        g.setColour (textColour);
        // Labels are clipped to their chip with an ellipsis, and an index past the end of labels
        // reads as an empty string.
        g.drawText (labels[i], chip, juce::Justification::centred, true);
    }
}
