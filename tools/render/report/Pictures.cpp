#include "tools/render/report/Pictures.h"

#include "processor/PluginProcessor.h"
#include "tools/render/io/AudioFiles.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace render
{
namespace
{
// Long enough for the editor's refresh timer to run a few times.
constexpr int editorSettleMs = 150;
constexpr float editorScale = 1.0f;

constexpr int plotWidth = 1400, plotHeight = 640;
constexpr int margin = 60;
constexpr float levelFloorDb = -36.0f;
constexpr float reductionFloorDb = -12.0f;
constexpr double tickSeconds = 0.01; // the feed's and the level trace's resolution

namespace colours
{
const juce::Colour background{ 0xff15181d }, panel{ 0xff1d2128 }, grid{ 0xff323844 }, text{ 0xffc9ced8 },
    level{ 0xff4fb3ff }, ceiling{ 0xffff5a5a }, limiter{ 0xffffb84d }, clipper{ 0xffb07cff };
}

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

struct Panel
{
    juce::Rectangle<float> area;
    float topDb, bottomDb;
    double seconds;

    float x (double time) const { return area.getX() + (float) (time / seconds) * area.getWidth(); }
    float y (float db) const
    {
        return juce::jmap (juce::jlimit (bottomDb, topDb, db), topDb, bottomDb, area.getY(), area.getBottom());
    }
};

void drawGrid (juce::Graphics& g, const Panel& p, float stepDb, const juce::String& title)
{
    g.setColour (colours::panel);
    g.fillRect (p.area);
    g.setFont (13.0f);
    for (float db = p.topDb; db >= p.bottomDb - 0.01f; db -= stepDb)
    {
        g.setColour (colours::grid);
        g.drawHorizontalLine ((int) p.y (db), p.area.getX(), p.area.getRight());
        g.setColour (colours::text);
        g.drawText (juce::String (db, 0),
                    juce::Rectangle<float> (0.0f, p.y (db) - 8.0f, (float) margin - 8.0f, 16.0f),
                    juce::Justification::centredRight);
    }
    g.setFont (15.0f);
    g.drawText (title, p.area.withHeight (22.0f).translated (8.0f, 4.0f), juce::Justification::centredLeft);
}

void drawTrace (juce::Graphics& g,
                const Panel& p,
                const std::vector<float>& values,
                int ticksPerPoint,
                juce::Colour colour,
                bool filled)
{
    if (values.empty())
        return;
    const auto pointSeconds = tickSeconds * ticksPerPoint;
    juce::Path path;
    path.startNewSubPath (p.x (0.0), filled ? p.y (p.bottomDb) : p.y (values.front()));
    for (size_t i = 0; i < values.size(); ++i)
        path.lineTo (p.x ((double) i * pointSeconds), p.y (values[i]));
    if (filled)
    {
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

void drawLegend (juce::Graphics& g,
                 juce::Rectangle<float> area,
                 std::initializer_list<std::pair<juce::Colour, juce::String>> entries)
{
    g.setFont (14.0f);
    for (const auto& [colour, name] : entries)
    {
        g.setColour (colour);
        g.fillRect (area.removeFromLeft (14.0f).withSizeKeepingCentre (14.0f, 4.0f));
        g.setColour (colours::text);
        g.drawText (name, area.removeFromLeft (190.0f).withTrimmedLeft (6.0f), juce::Justification::centredLeft);
    }
}
} // namespace

bool writeEditorPng (OrvoAudioProcessor& processor, const juce::File& file, juce::String& error)
{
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

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, editorScale);
    editor.reset();
    return writePng (image, file, error);
}

LevelTrace::LevelTrace (double sampleRate)
    : rate (sampleRate)
    , tick (juce::jmax (1, (int) std::lround (sampleRate * tickSeconds)))
{
}

bool LevelTrace::write (const juce::AudioBuffer<float>& block, juce::String&)
{
    for (int start = 0; start < block.getNumSamples();)
    {
        const auto inTick = (int) (frames % tick);
        const auto n = juce::jmin (tick - inTick, block.getNumSamples() - start);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            tickPeak = juce::jmax (tickPeak, block.getMagnitude (ch, start, n));
        frames += n;
        start += n;
        if (frames % tick == 0)
        {
            bounded.add (completeDb, juce::Decibels::gainToDecibels (tickPeak, -120.0f));
            tickPeak = 0.0f;
        }
    }
    return true;
}

std::vector<float> LevelTrace::levelsDb() const
{
    auto levels = completeDb;
    auto last = bounded;
    if (frames % tick != 0)
        last.add (levels, juce::Decibels::gainToDecibels (tickPeak, -120.0f));
    last.finish (levels);
    return levels;
}

bool writePlotPng (
    const LevelTrace& output, const FeedTrace& trace, float ceilingDb, const juce::File& file, juce::String& error)
{
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g (image);
    g.fillAll (colours::background);

    const auto seconds = juce::jmax (tickSeconds, output.seconds());
    auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) plotWidth, (float) plotHeight)
                    .withTrimmedLeft ((float) margin)
                    .withTrimmedRight (20.0f)
                    .withTrimmedTop (40.0f)
                    .withTrimmedBottom (50.0f);
    const auto levelArea = area.removeFromTop (area.getHeight() * 0.58f);
    area.removeFromTop (16.0f);
    const Panel levels{ levelArea, 0.0f, levelFloorDb, seconds };
    const Panel reductions{ area, 0.0f, reductionFloorDb, seconds };

    g.setColour (colours::text);
    g.setFont (17.0f);
    g.drawText ("Output level and gain reduction over " + juce::String (seconds, 1) + " s",
                juce::Rectangle<float> ((float) margin, 8.0f, (float) plotWidth - margin, 24.0f),
                juce::Justification::centredLeft);

    drawGrid (g, levels, 6.0f, "Output peak (dBFS)");
    drawTrace (g, levels, output.levelsDb(), output.ticksPerPoint(), colours::level, true);
    g.setColour (colours::ceiling);
    const float dashes[] = { 8.0f, 5.0f };
    g.drawDashedLine (
        juce::Line<float> (levels.area.getX(), levels.y (ceilingDb), levels.area.getRight(), levels.y (ceilingDb)),
        dashes,
        2,
        2.0f);

    drawGrid (g,
              reductions,
              3.0f,
              trace.hasHistory ? "Gain reduction (dB)" : "Gain reduction: not published by this build");
    drawTrace (g, reductions, trace.clipperDb, trace.ticksPerPoint, colours::clipper, false);
    drawTrace (g, reductions, trace.limiterDb, trace.ticksPerPoint, colours::limiter, false);

    g.setFont (13.0f);
    g.setColour (colours::text);
    // About ten labels at most, on round times, whatever the length.
    const double steps[] = { 1.0, 5.0, 10.0, 30.0, 60.0, 300.0, 600.0, 1800.0, 3600.0 };
    auto step = steps[0];
    for (const auto candidate : steps)
        if (seconds / step > 12.0)
            step = candidate;
    while (seconds / step > 12.0)
        step *= 2.0;
    for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
        g.drawText (juce::String (t, 0) + " s",
                    juce::Rectangle<float> (reductions.x (t) - 30.0f, reductions.area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);

    drawLegend (g,
                juce::Rectangle<float> ((float) margin, (float) plotHeight - 24.0f, (float) plotWidth - margin, 18.0f),
                { { colours::level, "output peak" },
                  { colours::ceiling, "ceiling " + juce::String (ceilingDb, 1) + " dB" },
                  { colours::limiter, "limiter reduction" },
                  { colours::clipper, "clipper reduction" } });

    return writePng (image, file, error);
}
} // namespace render
