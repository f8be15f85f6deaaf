/*
 * Paints the split-bass readout. When split is off, it shows a single centred message. Otherwise
 * it draws two rows: bass on top in the accent colour and the rest below. Each row has a name, a
 * bar and a value in dB taken off. The fields enabled, highlighted, bassDb and restDb are set by
 * the editor's timer before each repaint.
 */
#include "editor/PluginEditor.h"

namespace
{
constexpr float sideMargin = 5.0f;
constexpr float nameWidth = 26.0f;
constexpr float valueWidth = 30.0f;
constexpr float trackCorner = 2.5f;
constexpr float fullScaleDb = -18.0f; // a full bar
} // namespace

void OrvoAudioProcessorEditor::BassView::paint (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    g.setFont (familyFont (9.5f, false));

    // Side margins are excluded, and both sizes are kept non-negative for a view smaller than its
    // margins.
    const float w = std::max ((float) getWidth() - 2.0f * sideMargin, 0.0f);
    const float h = std::max ((float) getHeight(), 0.0f);

    if (! enabled)
    {
        g.setColour (p.inkDim.withAlpha ((juce::uint8) 0xCC));
        g.drawText ("Split bass is off",
                    juce::Rectangle<float> (sideMargin, 0.0f, w, h),
                    juce::Justification::centred,
                    true);
        return;
    }

    const float half = h / 2.0f;
    paintRow (g, { sideMargin, 0.0f, w, half }, "bass", bassDb, p.accent);

    if (highlighted)
    {
        g.setColour (p.accent);
        // The outline reaches 3 px past the top row on each side: x runs from 2 to w + 8, against
        // the row's 5 to w + 5.
        g.drawRoundedRectangle (2.0f, 0.5f, std::max (w + 6.0f, 0.0f), std::max (half - 1.0f, 0.0f), 3.0f, 1.0f);
    }

    paintRow (g, { sideMargin, half, w, h - half }, "rest", restDb, p.ink.withAlpha ((juce::uint8) 0x80));
}

void OrvoAudioProcessorEditor::BassView::paintRow (juce::Graphics& g,
                                                   juce::Rectangle<float> row,
                                                   const juce::String& name,
                                                   float valueDb,
                                                   juce::Colour barColour) const
{
    const auto& p = familyPalette (*this);
    const float x = row.getX();
    const float y = row.getY();
    const float w = row.getWidth();
    const float h = row.getHeight();

    // The name takes up to 26 px at the left and the value up to 30 px at the right; the track
    // fills the space between, less 2 px on each side.
    const float lw = std::min (w, nameWidth);
    g.setColour (p.inkDim);
    g.drawText (name, juce::Rectangle<float> (x, y, lw, h), juce::Justification::centredLeft, true);

    const float x1 = x + lw;
    const float w1 = w - lw;
    const float vw = std::min (w1, valueWidth);
    g.setColour (p.ink);
    // Values above −0.05 dB print as "0", so a reading that would round to "-0.0" never shows.
    g.drawText (valueDb < -0.05f ? juce::String (valueDb, 1) : juce::String ("0"),
                juce::Rectangle<float> (x1 + w1 - vw, y, vw, h),
                juce::Justification::centredRight,
                true);

    const juce::Rectangle<float> track (x1 + 2.0f,
                                        y + 1.5f,
                                        std::max (w1 - vw - 4.0f, 0.0f),
                                        std::max (h - 3.0f, 0.0f));
    g.setColour (p.line.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (track, trackCorner);

    // The bar fills in proportion to the reduction against −18 dB. For example, −9 dB fills half,
    // −18 dB or deeper fills all, and a positive value fills nothing.
    const float filled = juce::jlimit (0.0f, 1.0f, valueDb / fullScaleDb) * track.getWidth();
    g.setColour (barColour);
    g.fillRoundedRectangle (track.withWidth (filled), trackCorner);
}
