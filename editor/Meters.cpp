/*
 * Draws the vertical meters and the numeric readout plates used by the meter strip and the history
 * graphs. drawMeter takes a Meter and a floor in dB. It lays out a value readout, a rounded track
 * with one bar and one hold mark per channel, scale ticks and a label underneath. Reduction meters
 * fill down from the top, level meters up from the bottom. drawReadout shows a current and an
 * average value in dB beside a caption, over a translucent plate sized to the value text.
 */
#include "editor/EditorDrawing.h"
#include "editor/PluginEditor.h"

using namespace editorDrawing;

namespace
{
constexpr float readoutHeight = 14.0f;
constexpr float trackTop = 18.0f;
constexpr float labelSpace = 16.0f;
constexpr float barGap = 2.0f;
constexpr float trackCorner = 4.0f;
constexpr float tickWidth = 4.0f;
constexpr float reductionTicksDb[] = { 3.0f, 6.0f, 12.0f };
constexpr float levelTicksDb[] = { 0.0f, -6.0f, -12.0f, -24.0f };

juce::String meterReadout (float value, bool reduction)
{
    // Reduction values are positive amounts taken off and gain a minus sign. Below 0.05 they read
    // "0.0", so a near-zero value never shows as "-0.0".
    if (reduction)
        return value < 0.05f ? juce::String ("0.0") : "-" + juce::String (value, 1);
    return oneDecimalOrDashes (value);
}
} // namespace

void OrvoAudioProcessorEditor::drawMeter (juce::Graphics& g,
                                          juce::Rectangle<float> area,
                                          const juce::String& label,
                                          const Meter& meter,
                                          float floorDb,
                                          bool reduction,
                                          juce::Colour colour,
                                          int bars) const
{
    const auto& p = palette();
    const float x = area.getX();
    const float y = area.getY();
    const float w = area.getWidth();
    const float h = area.getHeight();

    g.setColour (p.ink);
    g.setFont (familyFont (11.5f, true));
    // The readout shows the larger hold of the two channels.
    g.drawText (meterReadout (std::max (meter.hold[0], meter.hold[1]), reduction),
                juce::Rectangle<int> ((int) x - 6, (int) y, (int) w + 12, (int) readoutHeight).toFloat(),
                juce::Justification::centred,
                true);

    const float top = y + trackTop;
    // The track gets what is left after 18 px of readout above and 16 px of label below, never
    // less than zero.
    const float trackHeight = std::max (std::max (h - trackTop, 0.0f) - labelSpace, 0.0f);
    g.setColour (p.line.withAlpha ((juce::uint8) 0x73));
    g.fillRoundedRectangle (x, top, w, trackHeight, trackCorner);

    // floorDb is expected to be negative, so range is the positive span of the scale: a -48 dB
    // floor gives 48.
    const float range = -floorDb;
    // bars must be 1 or 2, since level and hold have two entries. With w 30 and two bars, each bar
    // is 14 px wide with a 2 px gap.
    const float barWidth = (w - barGap * (float) (bars - 1)) / (float) bars;
    for (int i = 0; i < bars; ++i)
    {
        const float bx = x + (float) i * (barWidth + barGap);
        if (reduction)
        {
            // Reduction hangs from the top: 6 dB taken off on a 24 dB scale fills the top quarter.
            const float f = juce::jlimit (0.0f, 1.0f, meter.level[i] / range);
            g.setColour (colour);
            g.fillRect (bx, top, barWidth, f * trackHeight);

            const float held = juce::jlimit (0.0f, 1.0f, meter.hold[i] / range);
            g.setColour (p.ink);
            // The hold mark is 2 px tall, centred on the held position.
            g.fillRect (bx, top + held * trackHeight - 1.0f, barWidth, 2.0f);
        }
        else
        {
            // Level rises from the bottom: -12 dB over a -48 dB floor fills (-12 + 48) / 48 = 0.75
            // of the track.
            const float f = juce::jlimit (0.0f, 1.0f, (meter.level[i] - floorDb) / range);
            g.setColour (colour);
            g.fillRect (bx, top + trackHeight - f * trackHeight, barWidth, f * trackHeight);

            const float held = juce::jlimit (0.0f, 1.0f, (meter.hold[i] - floorDb) / range);
            g.setColour (p.ink);
            g.fillRect (bx, top + trackHeight - held * trackHeight - 1.0f, barWidth, 2.0f);
        }
    }

    g.setColour (p.inkDim.withAlpha ((juce::uint8) 0xCC));
    if (reduction)
    {
        // Ticks at or beyond the end of the scale are skipped instead of piling up on the bottom
        // edge.
        for (const float d : reductionTicksDb)
            if (range > d)
                g.fillRect (x, top + std::min (1.0f, d / range) * trackHeight, tickWidth, 1.0f);
    }
    else
    {
        // Level ticks are clamped, so any below the floor land on the bottom edge.
        for (const float d : levelTicksDb)
            g.fillRect (x,
                        top + trackHeight - juce::jlimit (0.0f, 1.0f, (d - floorDb) / range) * trackHeight,
                        tickWidth,
                        1.0f);
    }

    g.setColour (p.inkDim);
    g.setFont (familyFont (10.0f, false).withExtraKerningFactor (0.08f));
    g.drawText (label,
                juce::Rectangle<int> ((int) x - 8, (int) (y + h) - 14, (int) w + 16, 12).toFloat(),
                juce::Justification::centred,
                true);
}

void OrvoAudioProcessorEditor::drawReadout (juce::Graphics& g,
                                            juce::Rectangle<float> area,
                                            float nowDb,
                                            float averageDb,
                                            const juce::String& label,
                                            float valueHeight,
                                            int dx,
                                            int dy) const
{
    const auto& p = palette();
    const float x = area.getX();
    const float y = area.getY();

    // Values from -0.05 dB up read "0 dB"; lower ones get one decimal, so -2.34 reads "-2.3 dB".
    const auto valueText = nowDb < -0.05f ? juce::String (nowDb, 1) + " dB" : juce::String ("0 dB");
    const auto valueFont = familyFont (valueHeight, true);
    const float tw = textWidth (valueFont, valueText);

    g.setColour (p.panel.withAlpha ((juce::uint8) 0xC7));
    // The plate starts 8 px left of the value and is 128 px wider than the value text to make room
    // for the average. Its height follows dy, the caption's offset.
    g.fillRoundedRectangle (x + (float) dx - 8.0f, y + 4.0f, tw + 128.0f, (float) dy + 18.0f, 9.0f);

    g.setColour (p.ink);
    g.setFont (valueFont);
    g.drawText (valueText,
                juce::Rectangle<int> ((int) x + dx, (int) y + 5, 150, 30).toFloat(),
                juce::Justification::centredLeft,
                true);

    const auto averageText =
        "average " + (averageDb < -0.05f ? juce::String (averageDb, 1) : juce::String ("0")) + " dB";
    g.setColour (p.inkDim);
    g.setFont (familyFont (10.5f, true));
    // The average is placed 10 px after the measured width of the value text, so it moves with
    // that text's length.
    g.drawText (averageText,
                juce::Rectangle<int> ((int) (x + (float) dx + tw + 10.0f), (int) y + 16, 120, 14).toFloat(),
                juce::Justification::centredLeft,
                true);

    g.setFont (familyFont (10.0f, false).withExtraKerningFactor (0.1f));
    g.drawText (label,
                juce::Rectangle<int> ((int) x + dx + 2, (int) y + dy, 220, 12).toFloat(),
                juce::Justification::centredLeft,
                true);
}
