#include "support/Signals.h"
#include "tools/render/report/Pictures.h"

#include <gtest/gtest.h>

namespace
{
using namespace orvo::test;

// The traces are drawn in strong colours, the text, grid and panels in greys.
bool isTraceColoured (juce::Colour c)
{
    const auto r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    return std::max ({ r, g, b }) - std::min ({ r, g, b }) > 60;
}
} // namespace

TEST (Plot, TimesReadAsMinutesAndSeconds)
{
    const std::pair<double, const char*> cases[] = {
        { 0.0, "0:00" }, { 59.9, "0:59" }, { 60.0, "1:00" }, { 125.0, "2:05" }, { 3725.0, "1:02:05" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (render::minutesAndSeconds (seconds), text) << seconds;
}

TEST (Plot, TheReductionAxisFitsTheLargestReduction)
{
    for (const auto largest : { 0.0f, 0.3f, 1.8f, 2.0f, 5.9f, 12.0f, 21.7f, 48.0f })
    {
        SCOPED_TRACE (largest);
        const auto axis = render::reductionAxisFor (largest);
        const auto steps = -axis.bottomDb / axis.stepDb;
        EXPECT_GE (-axis.bottomDb, largest) << "the deepest point is on the axis";
        EXPECT_LE (steps, 6.0f + 1.0e-4f) << "a readable number of lines";
        EXPECT_NEAR (steps, std::round (steps), 1.0e-4f) << "the floor is on a grid line";
        EXPECT_LT (-axis.bottomDb, std::max (1.0f, largest * 1.05f) + axis.stepDb) << "no more than one step to spare";
    }
}

// Traces beyond every axis (louder than the top, quieter than the floor,
// full scale all along, reductions at the deepest) stay in their panels:
// the title, the captions, the figures in the margin and the times under the
// last panel are left clear.
TEST (Plot, NoTraceCrossesItsLabels)
{
    constexpr double rate = 48000.0, seconds = 20.0;
    render::LevelTrace levels (rate);
    const auto hiss = noise ((int) (rate * seconds), 1.0f, 7);
    juce::AudioBuffer<float> block (1, (int) hiss.size());
    block.copyFrom (0, 0, hiss.data(), (int) hiss.size());
    juce::String error;
    ASSERT_TRUE (levels.write (block, error));

    render::PlotData data;
    data.title = "master.wav";
    data.seconds = seconds;
    data.outputLevels = &levels;
    data.ceilingDb = -1.0f;
    data.targetLufs = -14.0;
    for (int i = 0; i < 200; ++i)
    {
        data.inputShortTermLufs.push_back (i % 2 == 0 ? 12.0f : -200.0f);
        data.outputShortTermLufs.push_back (i % 3 == 0 ? 6.0f : -HUGE_VALF);
    }
    data.reductions.hasHistory = true;
    for (int i = 0; i < 2000; ++i)
    {
        data.reductions.limiterDb.push_back (i % 50 == 0 ? -9.0f : 0.0f);
        data.reductions.clipperDb.push_back (i % 70 == 0 ? -4.0f : 0.0f);
    }

    const auto image = render::drawPlot (data);
    const auto panels = render::plotPanelAreas();
    ASSERT_EQ (panels.size(), 3u);
    const auto legendTop = image.getHeight() - 32; // the legend's swatches carry the trace colours
    int inside = 0, outside = 0;
    for (int y = 0; y < legendTop; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto inPanel = std::any_of (panels.begin(),
                                              panels.end(),
                                              [&] (const juce::Rectangle<float>& p)
                                              { return p.expanded (1.0f).contains ((float) x, (float) y); });
            if (isTraceColoured (image.getPixelAt (x, y)))
                ++(inPanel ? inside : outside);
        }
    EXPECT_GT (inside, 10000) << "the traces were drawn";
    EXPECT_EQ (outside, 0);
}
