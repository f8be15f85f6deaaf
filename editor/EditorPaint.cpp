/*
 * Paints the editor from state prepared by the layout and timer code. The header comes first. Then
 * comes either the compact panel, with two reduction meters and three loudness readouts, or the
 * full panel. The full panel holds both history graphs, four meters, the loudness row, the control
 * card with its captions, and the guide bubble. Meter bars come from the Meter objects the timer
 * updates, while loudness figures are read from the processor's meter snapshot during painting.
 * Colours come from the look-and-feel's palette, which changes with the theme.
 */
#include "editor/EditorDrawing.h"
#include "editor/PluginEditor.h"

using namespace editorDrawing;

namespace
{
// The logo's leaf keeps its own greens, one pair per theme.
const juce::Colour leafFillLight{ 0xFF6E9F57 };
const juce::Colour leafFillDark{ 0xFF8FBD73 };
const juce::Colour leafStemLight{ 0xFF4F7A3C };
const juce::Colour leafStemDark{ 0xFF6A9A52 };

constexpr float panelCorner = 10.0f;
constexpr float cardCorner = 12.0f;
constexpr int meterWidth = 24;
constexpr int meterStep = 38;
constexpr float levelFloorDb = -36.0f;
constexpr float clipFloorDb = -12.0f;
constexpr float limitFloorDb = -18.0f;

juce::Font captionFont()
{
    return familyFont (10.0f, false).withExtraKerningFactor (0.08f);
}
} // namespace

const FamilyPalette& OrvoAudioProcessorEditor::palette() const
{
    return lookAndFeel.palette;
}

void OrvoAudioProcessorEditor::paint (juce::Graphics& g)
{
    paintHeader (g);

    if (compact)
        paintCompact (g);
    else
        paintFull (g);
}

void OrvoAudioProcessorEditor::paintHeader (juce::Graphics& g) const
{
    const auto& p = palette();
    const bool dark = lookAndFeel.dark;

    // The gradient runs from background at the top to backgroundDeep at the bottom and covers the
    // whole editor, so later drawing starts on a cleared surface.
    g.setGradientFill (
        juce::ColourGradient (p.background, 0.0f, 0.0f, p.backgroundDeep, 0.0f, (float) getHeight(), false));
    g.fillAll();

    g.setColour (p.accent);
    // The logo's body, leaf and stem are drawn at fixed coordinates in the header.
    g.fillEllipse (30.0f, 23.9273f, 15.7091f, 20.0727f);

    juce::Path leaf;
    leaf.startNewSubPath (37.8545f, 24.1455f);
    leaf.cubicTo (37.8545f, 21.3091f, 40.4727f, 20.0f, 43.3091f, 20.4364f);
    leaf.cubicTo (42.8727f, 23.2727f, 40.4727f, 24.8f, 37.8545f, 24.1455f);
    leaf.closeSubPath();
    g.setColour (dark ? leafFillDark : leafFillLight);
    g.fillPath (leaf);

    g.setColour (dark ? leafStemDark : leafStemLight);
    g.drawLine (37.8545f, 24.1455f, 37.4182f, 21.7455f, 1.0f);

    g.setColour (p.ink);
    g.setFont (familyFont (21.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("ro dizedad",
                juce::Rectangle<float> (58.0f, 18.0f, 200.0f, 28.0f),
                juce::Justification::centredLeft,
                true);

    g.setColour (p.inkDim);
    g.setFont (familyFont (11.0f, true));
    // In the compact view this right-hand text is empty.
    g.drawText (compact ? juce::String() : juce::String ("tessaly audio"),
                juce::Rectangle<float> ((float) getWidth() - 298.0f, 22.0f, 200.0f, 20.0f),
                juce::Justification::centredRight,
                true);
}

void OrvoAudioProcessorEditor::paintPanel (juce::Graphics& g, juce::Rectangle<float> panel) const
{
    const auto& p = palette();
    g.setColour (p.panel.withAlpha ((juce::uint8) 0x8C));
    g.fillRoundedRectangle (panel, panelCorner);
    g.setColour (p.inkDim.withAlpha ((juce::uint8) (lookAndFeel.dark ? 0x38 : 0x33)));
    // The border is inset by half a pixel so the 1-px stroke falls inside the filled shape.
    g.drawRoundedRectangle (panel.reduced (0.5f), panelCorner, 1.0f);
}

void OrvoAudioProcessorEditor::paintCompact (juce::Graphics& g) const
{
    const auto& p = palette();
    paintPanel (g, panelArea.toFloat());

    const auto meters = meterArea.toFloat();
    // The clip meter sits at the left of the meter area and the limit meter 38 px to its right;
    // both show reduction as one bar.
    drawMeter (g, meters.withWidth ((float) meterWidth), "CLIP", clipMeter, clipFloorDb, true, p.warn, 1);
    drawMeter (g,
               meters.withX (meters.getX() + (float) meterStep).withWidth ((float) meterWidth),
               "LIMIT",
               limitMeter,
               limitFloorDb,
               true,
               p.ink.withAlpha ((juce::uint8) 0x8C),
               1);

    const int captionY = panelArea.getY() + 10;
    family::drawCaption (g, lookAndFeel, "Clip", columnAreas[0].withY (captionY));
    family::drawCaption (g, lookAndFeel, "Threshold", columnAreas[1].withY (captionY));

    const auto loudness = processorRef.meters.snapshot();
    const float values[] = { loudness.momentaryLufs, loudness.shortTermLufs, loudness.integratedLufs };
    const char* captions[] = { "MOMENTARY", "SHORT-TERM", "INTEGRATED" };

    const auto area = loudnessArea;
    // The three readouts share the area equally; in the compact layout it is 126 px high, so rows
    // start 42 px apart, each a 12 px caption over a 22 px value.
    const int step = std::max (area.getHeight(), 0) / 3;
    for (int i = 0; i < 3; ++i)
    {
        const int rowY = area.getY() + i * step;
        g.setColour (p.inkDim);
        g.setFont (captionFont());
        g.drawText (captions[i],
                    juce::Rectangle<int> (area.getX(), rowY, area.getWidth(), 12).toFloat(),
                    juce::Justification::centredLeft,
                    true);

        g.setColour (p.ink);
        g.setFont (familyFont (16.0f, true));
        g.drawText (oneDecimalOrDashes (values[i]) + " LUFS",
                    juce::Rectangle<int> (area.getX(), rowY + 12, area.getWidth(), 22).toFloat(),
                    juce::Justification::centredLeft,
                    true);
    }
}

void OrvoAudioProcessorEditor::paintFull (juce::Graphics& g) const
{
    const auto& p = palette();

    // The panel runs from panelArea's top to 10 px below the card, rather than using panelArea's
    // own height.
    const auto panel = panelArea.withBottom (cardArea.getBottom() + 10);
    paintPanel (g, panel.toFloat());

    drawHistory (g, clipperGraphArea.toFloat(), View::clipper);
    drawHistory (g, limiterGraphArea.toFloat(), View::limiter);

    // MeterLook holds a reference to its Meter, so the array is only valid within this call.
    struct MeterLook
    {
        const char* label;
        const Meter& meter;
        float floorDb;
        bool reduction;
        juce::Colour colour;
        int bars;
    };

    // Level meters show two bars from a −36 dB floor; reduction meters show one bar from −12 or
    // −18 dB.
    const MeterLook meters[] = {
        { "IN", inMeter, levelFloorDb, false, p.inkDim.withAlpha ((juce::uint8) 0xB2), 2 },
        { "CLIP", clipMeter, clipFloorDb, true, p.warn, 1 },
        { "LIMIT", limitMeter, limitFloorDb, true, p.ink.withAlpha ((juce::uint8) 0x8C), 1 },
        { "OUT", outMeter, levelFloorDb, false, p.accent, 2 },
    };

    const auto column = meterArea.toFloat();
    for (int i = 0; i < 4; ++i)
    {
        const auto& m = meters[i];
        // Meters step 38 px, so the four need 3 × 38 + 24 = 138 px, the most layoutFull gives the
        // meter column.
        const auto area = column.withX (column.getX() + (float) (i * meterStep)).withWidth ((float) meterWidth);
        drawMeter (g, area, m.label, m.meter, m.floorDb, m.reduction, m.colour, m.bars);
    }

    paintLoudnessRow (g);
    paintCard (g);

    const char* captions[] = { "Clip", "Threshold", "Attack", "Release", "Look-ahead", "Bass", "Bite", "Ceiling" };
    for (size_t i = 0; i < columnAreas.size(); ++i)
        family::drawCaption (g, lookAndFeel, captions[i], columnAreas[i].withY (cardArea.getY() + 12));

    paintGuideBubble (g);
}

void OrvoAudioProcessorEditor::paintLoudnessRow (juce::Graphics& g) const
{
    const auto& p = palette();
    const auto meters = processorRef.meters.snapshot();

    const float peak = meters.outPeakMaxDb;
    const juce::String values[] = {
        peak > noValueDb ? juce::String (peak, 1) + " dB" : juce::String ("--"),
        oneDecimalOrDashes (meters.momentaryLufs) + " LUFS",
        oneDecimalOrDashes (meters.shortTermLufs) + " LUFS",
        oneDecimalOrDashes (meters.integratedLufs) + " LUFS",
    };
    const char* captions[] = { "PEAK OUT", "MOMENTARY", "SHORT-TERM", "INTEGRATED (click to reset)" };

    const int y0 = limiterGraphArea.getBottom() + 10;
    // Graph width plus meter width plus the 16 px gap adds back up to the width inside the margins
    // when the window is wide enough; that width is split into four columns.
    const int column = (limiterGraphArea.getWidth() + meterArea.getWidth() + 16) / 4;
    for (int k = 0; k < 4; ++k)
    {
        const int x = limiterGraphArea.getX() + k * column;
        g.setColour (p.inkDim);
        g.setFont (captionFont());
        g.drawText (captions[k],
                    juce::Rectangle<int> (x, y0, column, 12).toFloat(),
                    juce::Justification::centredLeft,
                    true);

        g.setColour (p.ink);
        g.setFont (familyFont (17.0f, true));
        g.drawText (values[k],
                    juce::Rectangle<int> (x, y0 + 14, column, 22).toFloat(),
                    juce::Justification::centredLeft,
                    true);
    }
}

void OrvoAudioProcessorEditor::paintCard (juce::Graphics& g) const
{
    const auto& p = palette();

    juce::Path card;
    card.addRoundedRectangle (cardArea.toFloat(), cardCorner);

    // The shadow's alpha scales with the palette's shadowStrength, capped at 0.6; for example,
    // strength 4 gives 0.2.
    const float shadowOpacity = std::min (0.05f * p.shadowStrength, 0.6f);
    juce::DropShadow (juce::Colours::black.withAlpha (shadowOpacity), 10, { 0, 2 }).drawForPath (g, card);

    g.setColour (p.panel.withAlpha ((juce::uint8) 0x99));
    g.fillPath (card);
    g.setColour (p.inkDim.withAlpha ((juce::uint8) 0x4C));
    g.strokePath (card, juce::PathStrokeType (1.0f));
}

void OrvoAudioProcessorEditor::paintGuideBubble (juce::Graphics& g) const
{
    // With no focus or no text, nothing is drawn; updateGuide sets both of these on each tick.
    if (guideFocus == focusNone || guideLine.isEmpty())
        return;

    // Clip, match and clip-mode focus put the bubble over the clipper graph; every other focus
    // puts it over the limiter graph.
    const bool onClipper = guideFocus == focusClip || guideFocus == focusMatch || guideFocus == focusClipMode;
    const auto target = (onClipper ? clipperGraphArea : limiterGraphArea).toFloat();

    float anchor = target.getY() + 14.0f;
    // For Ceiling, the bubble drops to 14 px below the ceiling's height on the limiter scale, but
    // never above the default anchor.
    if (guideFocus == focusCeiling)
        anchor = std::max (anchor, limiterY (limiterGraphArea.toFloat(), ceilingValue->load()) + 14.0f);

    const auto font = familyFont (10.5f, false).withExtraKerningFactor (0.05f);
    const float width = textWidth (font, guideLine) + 12.0f;
    // The bubble sits 8 px inside the graph's right edge, is 12 px wider than its text and is
    // centred vertically on the anchor.
    const juce::Rectangle<float> bubble (target.getRight() - 8.0f - width, anchor - 7.5f, width, 15.0f);

    const auto& p = palette();
    g.setColour (p.panel.withAlpha ((juce::uint8) 0xEB));
    g.fillRoundedRectangle (bubble, 7.5f);
    g.setColour (p.accent);
    g.setFont (font);
    g.drawText (guideLine, bubble, juce::Justification::centred, true);
}
