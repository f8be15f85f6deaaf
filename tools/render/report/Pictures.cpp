/*
 * Draws two pictures of a render and writes each as a PNG: a snapshot of the plug-in's editor, and
 * a plot with three panels. drawPlot fills the background and draws the title. It then takes the
 * three areas from plotPanelAreas in order: loudness, output peak level, gain reduction. For each
 * it builds a Panel that maps time and dB to pixels, draws the grid with drawPanel and draws the
 * series with drawTrace. Time labels go under the last panel, and the legend from plotLegendFor
 * goes at the bottom. Both pictures pass through writePng, which encodes in memory first and then
 * calls writeFileAtomically.
 */
#include "tools/render/report/Pictures.h"

#include "processor/PluginProcessor.h"
#include "tools/render/io/AudioFiles.h"
#include "tools/render/report/Report.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace render
{
namespace
{
// Long enough for the editor's refresh timer to run a few times.
constexpr int editorSettleMs = 150;
// A scale of 1 gives the snapshot the editor's own pixel size.
constexpr float editorScale = 1.0f;

constexpr int plotWidth = 1400, plotHeight = 980;
constexpr float leftMargin = 70.0f, rightMargin = 24.0f;
constexpr float titleHeight = 44.0f, captionHeight = 24.0f, panelGap = 14.0f, timeLabelsHeight = 26.0f;
constexpr float legendHeight = 30.0f;
// Floor of the peak-level panel; Panel::y clamps quieter values to this edge.
constexpr float levelFloorDb = -36.0f;
// Height of the loudness panel below its top, which is seven 6-dB grid steps.
constexpr float loudnessSpanDb = 42.0f;
constexpr double tickSeconds = 0.01; // the feed's and the level trace's resolution
constexpr int mostTimeLabels = 12;

namespace colours
{
const juce::Colour background{ 0xff15181d }, panel{ 0xff1d2128 }, grid{ 0xff323844 }, text{ 0xffc9ced8 },
    level{ 0xff4fb3ff }, ceiling{ 0xffff5a5a }, limiter{ 0xffffb84d }, clipper{ 0xffb07cff }, input{ 0xff8a93a6 },
    output{ 0xff5ee38f }, target{ 0xffffffff };
}

// An encoding failure sets an error naming the file and writes nothing; otherwise
// writeFileAtomically supplies the result and the error.
bool writePng (const juce::Image& image, const juce::File& file, juce::String& error)
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
    {
        error = "cannot encode " + file.getFullPathName();
        return false;
    }
    return writeFileAtomically (file, png.getMemoryBlock(), error);
}

// Maps a time and a dB value to pixels inside area: topDb sits at the top edge and bottomDb at the
// bottom; time zero sits at the left edge and `seconds` at the right.
struct Panel
{
    juce::Rectangle<float> area;
    float topDb, bottomDb;
    double seconds;

    // Linear in time: with area starting at x = 70, width 1306 and seconds = 100, time 50 lands at
    // 70 + 653 = 723.
    float x (double time) const { return area.getX() + (float) (time / seconds) * area.getWidth(); }
    float y (float db) const
    {
        // NaN is drawn at the floor, and values outside the range are clamped to its edges, so no
        // point leaves the panel vertically.
        if (std::isnan (db))
            db = bottomDb;
        return juce::jmap (juce::jlimit (bottomDb, topDb, db), topDb, bottomDb, area.getY(), area.getBottom());
    }
};

// The panel, its grid and its labels: the caption above it, the dB figures
// in the margin to its left, the time grid of the whole plot.
void drawPanel (juce::Graphics& g, const Panel& p, float stepDb, const juce::String& caption, double timeStep)
{
    g.setColour (colours::panel);
    g.fillRect (p.area);
    g.setFont (13.0f);
    // Walks from topDb down in steps, drawing a grid line and a label in the left margin for each.
    // The 0.01 slack keeps the bottom line when repeated float subtraction lands just below
    // bottomDb.
    for (float db = p.topDb; db >= p.bottomDb - 0.01f; db -= stepDb)
    {
        g.setColour (colours::grid);
        g.drawHorizontalLine ((int) p.y (db), p.area.getX(), p.area.getRight());
        g.setColour (colours::text);
        g.drawText (axisLabel (db, stepDb),
                    juce::Rectangle<float> (0.0f, p.y (db) - 8.0f, leftMargin - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    g.setColour (colours::grid);
    // Starts at one step and stops before the end, so the panel's own edges get no extra line.
    for (double t = timeStep; t < p.seconds; t += timeStep)
        g.drawVerticalLine ((int) p.x (t), p.area.getY(), p.area.getBottom());
    g.setColour (colours::text);
    g.setFont (15.0f);
    g.drawText (caption,
                juce::Rectangle<float> (p.area.getX(), p.area.getY() - captionHeight, p.area.getWidth(), captionHeight),
                juce::Justification::centredLeft);
}

void drawTrace (juce::Graphics& g,
                const Panel& p,
                const std::vector<float>& values,
                double pointSeconds,
                juce::Colour colour,
                bool filled)
{
    // An empty series draws nothing.
    if (values.empty())
        return;
    // The saved state restores the clip on return. The clip cuts off any part of the path that
    // runs past the panel, such as points beyond `seconds`.
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (p.area.toNearestInt());
    juce::Path path;
    // A filled trace starts at the bottom-left corner and later drops back to the floor, which
    // encloses the area under the curve; an open line starts at the first value.
    path.startNewSubPath (p.x (0.0), filled ? p.y (p.bottomDb) : p.y (values.front()));
    for (size_t i = 0; i < values.size(); ++i)
        path.lineTo (p.x ((double) i * pointSeconds), p.y (values[i]));
    if (filled)
    {
        // The fill ends where the last point's span ends, one point interval after it, before it
        // closes down to the floor.
        path.lineTo (p.x ((double) values.size() * pointSeconds), p.y (p.bottomDb));
        path.closeSubPath();
        g.setColour (colour.withAlpha (0.45f));
        g.fillPath (path);
    }
    else
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (1.5f));
    }
}

void drawLevelLine (juce::Graphics& g, const Panel& p, float db, juce::Colour colour)
{
    // Dash pattern: 8 px drawn, then 5 px skipped.
    const float dashes[] = { 8.0f, 5.0f };
    g.setColour (colour);
    g.drawDashedLine (juce::Line<float> (p.area.getX(), p.y (db), p.area.getRight(), p.y (db)), dashes, 2, 2.0f);
}

void drawLegend (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<PlotLegendEntry>& entries)
{
    const juce::Font font (14.0f);
    g.setFont (font);
    // Each entry takes space from the left of the area: an 18-px swatch, then the name measured in
    // the same font plus 8 px, then a 16-px gap.
    for (const auto& entry : entries)
    {
        const auto colour = juce::Colour (entry.argb);
        g.setColour (colour);
        auto swatch = area.removeFromLeft (18.0f);
        if (entry.dashed) // as the line it names is drawn
        {
            // Two short bars with a gap between them, imitating the dashed line.
            g.fillRect (swatch.removeFromLeft (8.0f).withSizeKeepingCentre (8.0f, 3.0f));
            g.fillRect (swatch.removeFromRight (7.0f).withSizeKeepingCentre (7.0f, 3.0f));
        }
        else
            g.fillRect (swatch.withSizeKeepingCentre (18.0f, 4.0f));
        g.setColour (colours::text);
        const auto width = font.getStringWidthFloat (entry.name) + 8.0f;
        g.drawText (entry.name, area.removeFromLeft (width).withTrimmedLeft (6.0f), juce::Justification::centredLeft);
        area.removeFromLeft (16.0f);
    }
}

// About a dozen labels at most, on round times, whatever the length.
double timeStepFor (double seconds)
{
    // Returns the first step that gives at most 12 intervals. For 200 s, a step of 10 gives 20 and
    // 15 gives 13.3, so 30 is chosen, giving 6.7. Beyond twelve hours the hour step doubles until
    // the count fits.
    const double steps[] = { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0 };
    for (const auto step : steps)
        if (seconds / step <= mostTimeLabels)
            return step;
    auto step = 3600.0;
    while (seconds / step > mostTimeLabels)
        step *= 2.0;
    return step;
}

float highestOf (const std::vector<float>& values, float otherwise)
{
    // Takes the largest finite value; `otherwise` is returned for an empty series or one with
    // nothing finite, such as an all -inf silent trace.
    auto h = -std::numeric_limits<float>::infinity();
    for (auto v : values)
        if (std::isfinite (v))
            h = std::max (h, v);
    return std::isfinite (h) ? h : otherwise;
}
} // namespace

bool writeEditorPng (OrvoAudioProcessor& processor, const juce::File& file, juce::String& error)
{
    // The unique_ptr owns the editor and destroys it before the PNG is written; a missing editor
    // or a zero size ends the call with an error.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    if (editor == nullptr)
    {
        error = "the plug-in made no editor";
        return false;
    }
    if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
    {
        error = "the plug-in's editor has no size";
        return false;
    }

    // Lets the editor's timer copy the readings of the render before drawing.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating())
        messages->runDispatchLoopUntil (editorSettleMs);

    // The true argument includes child components, so meters and readouts appear in the snapshot.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, editorScale);
    editor.reset();
    return writePng (image, file, error);
}

juce::String minutesAndSeconds (double seconds)
{
    // Negative times clamp to zero. The 1e-6 slack lets a time a hair under a whole second count
    // as that second. 3725 s gives h = 1, m = 2, s = 5, shown as "1:02:05".
    const auto whole = (juce::int64) std::floor (std::max (0.0, seconds) + 1.0e-6);
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto twoDigits = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    if (h > 0)
        return juce::String (h) + ":" + twoDigits (m) + ":" + twoDigits (s);
    return juce::String (m) + ":" + twoDigits (s);
}

ReductionAxis reductionAxisFor (float largestDb)
{
    constexpr int mostSteps = 6;
    const float steps[] = { 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 12.0f };
    // A little room below the deepest point, so it does not sit on the edge.
    const auto depth = std::max (1.0f, std::isfinite (largestDb) ? largestDb * 1.05f : 1.0f);
    ReductionAxis axis;
    for (const auto step : steps)
    {
        axis.stepDb = step;
        if (depth / step <= (float) mostSteps)
            break;
    }
    // The small tolerance stops a depth that lands exactly on a step, give or take float noise,
    // from gaining an extra step.
    auto count = std::ceil (depth / axis.stepDb - 1.0e-4f);
    // Past the table the step doubles. For a depth of 84, a 12 dB step needs 7 steps, so the step
    // becomes 24, the count 4 and the floor -96.
    while (count > (float) mostSteps)
    {
        axis.stepDb *= 2.0f;
        count = std::ceil (depth / axis.stepDb - 1.0e-4f);
    }
    axis.bottomDb = -count * axis.stepDb;
    return axis;
}

std::vector<juce::Rectangle<float>> plotPanelAreas()
{
    // The whole picture minus the side margins, the title strip, and the strips at the bottom for
    // time labels and legend.
    auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) plotWidth, (float) plotHeight)
                    .withTrimmedLeft (leftMargin)
                    .withTrimmedRight (rightMargin)
                    .withTrimmedTop (titleHeight)
                    .withTrimmedBottom (timeLabelsHeight + legendHeight);
    // (980 - 44 - 56) = 880 px high; minus three 24-px captions and two 14-px gaps leaves 780, so
    // each panel is 260 px.
    const auto panelHeight = (area.getHeight() - 3.0f * captionHeight - 2.0f * panelGap) / 3.0f;
    std::vector<juce::Rectangle<float>> panels;
    for (int i = 0; i < 3; ++i)
    {
        area.removeFromTop (captionHeight);
        panels.push_back (area.removeFromTop (panelHeight));
        area.removeFromTop (panelGap);
    }
    return panels;
}

juce::Image drawPlot (const PlotData& data)
{
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g (image);
    g.fillAll (colours::background);

    // At least one tick long, so Panel::x never divides by zero for an empty render.
    const auto seconds = juce::jmax (tickSeconds, data.seconds);
    const auto timeStep = timeStepFor (seconds);
    g.setColour (colours::text);
    g.setFont (19.0f);
    g.drawText (data.title,
                juce::Rectangle<float> (leftMargin, 10.0f, (float) plotWidth - leftMargin - rightMargin, 26.0f),
                juce::Justification::centredLeft);

    const auto panels = plotPanelAreas();
    size_t panelIndex = 0;
    // Areas are handed out in order, so the order in which the three Panels are built below
    // decides which area each gets.
    const auto nextPanel = [&] { return panels[panelIndex++]; };

    // Loudness: the loudest point near the top, six-dB lines.
    auto loudest = std::max (highestOf (data.inputShortTermLufs, -20.0f), highestOf (data.outputShortTermLufs, -20.0f));
    if (data.targetLufs)
        loudest = std::max (loudest, (float) *data.targetLufs);
    // Rounds the loudest point plus 2 dB up to a multiple of 6. For -9.3, (-7.3 / 6) rounds up to
    // -1, so the panel spans -6 to -48 LUFS.
    const auto loudnessTop = 6.0f * std::ceil ((loudest + 2.0f) / 6.0f);
    const Panel loudness{ nextPanel(), loudnessTop, loudnessTop - loudnessSpanDb, seconds };
    drawPanel (g, loudness, 6.0f, "Short-term loudness (LUFS)", timeStep);
    drawTrace (g, loudness, data.inputShortTermLufs, data.shortTermPointSeconds, colours::input, false);
    drawTrace (g, loudness, data.outputShortTermLufs, data.shortTermPointSeconds, colours::output, false);
    if (data.targetLufs)
        drawLevelLine (g, loudness, (float) *data.targetLufs, colours::target.withAlpha (0.7f));

    const Panel levels{ nextPanel(), 0.0f, levelFloorDb, seconds };
    drawPanel (g, levels, 6.0f, "Output peak level (dBFS)", timeStep);
    if (data.outputLevels != nullptr)
        drawTrace (g,
                   levels,
                   data.outputLevels->levelsDb(),
                   tickSeconds * data.outputLevels->ticksPerPoint(),
                   colours::level,
                   true);
    // Drawn after the fill, so the ceiling stays visible above the filled area.
    drawLevelLine (g, levels, data.ceilingDb, colours::ceiling);

    const auto& feed = data.reductions;
    // One axis fits the deeper of the two stages' largest reductions.
    const auto axis =
        reductionAxisFor (std::max (largestReduction (feed.limiterDb), largestReduction (feed.clipperDb)));
    const Panel reductions{ nextPanel(), 0.0f, axis.bottomDb, seconds };
    drawPanel (g,
               reductions,
               axis.stepDb,
               feed.hasHistory ? "Gain reduction (dB)" : "Gain reduction: not published by this build",
               timeStep);
    // Each feed point covers ticksPerPoint ticks of 10 ms.
    const auto pointSeconds = tickSeconds * feed.ticksPerPoint;
    // The clipper is drawn first, so the limiter's line lies on top where the two meet.
    drawTrace (g, reductions, feed.clipperDb, pointSeconds, colours::clipper, false);
    drawTrace (g, reductions, feed.limiterDb, pointSeconds, colours::limiter, false);

    g.setFont (13.0f);
    g.setColour (colours::text);
    // Labels run from zero to the end inclusive; the 1e-9 slack keeps a final label that sits
    // exactly at `seconds` despite accumulated addition. Each label is centred on its grid line in
    // a 60-px box.
    for (double t = 0.0; t <= seconds + 1.0e-9; t += timeStep)
        g.drawText (minutesAndSeconds (t),
                    juce::Rectangle<float> (reductions.x (t) - 30.0f, reductions.area.getBottom() + 6.0f, 60.0f, 16.0f),
                    juce::Justification::centred);

    drawLegend (
        g,
        juce::Rectangle<float> (leftMargin, (float) plotHeight - legendHeight, (float) plotWidth - leftMargin, 18.0f),
        plotLegendFor (data));
    return image;
}

std::vector<PlotLegendEntry> plotLegendFor (const PlotData& data)
{
    // Entries follow the panels from top to bottom; the target entry appears only when a target is
    // set, matching its dashed line.
    std::vector<PlotLegendEntry> entries{ { colours::input.getARGB(), "input loudness", false },
                                          { colours::output.getARGB(), "output loudness", false } };
    if (data.targetLufs)
        entries.push_back ({ colours::target.withAlpha (0.7f).getARGB(),
                             "target " + formatDecibels (*data.targetLufs) + " LUFS",
                             true });
    entries.push_back ({ colours::level.getARGB(), "output peak", false });
    entries.push_back ({ colours::ceiling.getARGB(), "ceiling " + formatDecibels (data.ceilingDb) + " dB", true });
    entries.push_back ({ colours::limiter.getARGB(), "limiter reduction", false });
    entries.push_back ({ colours::clipper.getARGB(), "clipper reduction", false });
    return entries;
}

juce::String axisLabel (float db, float step)
{
    // One decimal when the step is under 1 dB, for labels such as "-1.5"; whole dB otherwise.
    // formatDecibels drops the sign from a value that rounds to zero.
    return formatDecibels (db, step < 1.0f ? 1 : 0);
}

bool writePlotPng (const PlotData& data, const juce::File& file, juce::String& error)
{
    return writePng (drawPlot (data), file, error);
}
} // namespace render
