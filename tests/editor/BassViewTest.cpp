#include "EditorFixture.h"

using namespace editortest;

namespace
{
// The view as the editor places it: 91 x 26, two rows of 13. Each bar's
// track runs from x = 5 + 26 + 2 = 33, 81 - 26 - 30 - 4 = 21 pixels long.
class BassViewPaint : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        lookAndFeel.setDark (GetParam());
        view.setLookAndFeel (&lookAndFeel);
        view.setSize (91, 26);
        view.enabled = true;
    }

    void TearDown() override { view.setLookAndFeel (nullptr); }

    juce::Image paint()
    {
        // A canvas of the editor's size, whatever size the view has.
        juce::Image image (juce::Image::ARGB, 91, 26, true);
        juce::Graphics g (image);
        g.fillAll (lookAndFeel.palette.panel);
        view.paintEntireComponent (g, false);
        return image;
    }

    FamilyLookAndFeel lookAndFeel;
    OrvoAudioProcessorEditor::BassView view;
};

// Where along the bass track the accent bar ends (0 when there is none).
int barEnd (const juce::Image& image, juce::Colour accent, int row)
{
    int end = 0;
    for (int x = 33; x < 54; ++x)
        if (near (image.getPixelAt (x, row), accent, 12))
            end = x + 1 - 33;
    return end;
}

int inkedPixels (const juce::Image& image, juce::Colour background)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > 30)
                ++count;
    return count;
}
} // namespace

TEST_P (BassViewPaint, BarsGrowWithWhatIsTakenOffUpTo18dB)
{
    const auto accent = lookAndFeel.palette.accent;
    const struct
    {
        float dB;
        int end;
    } cases[] = { { -0.04f, 0 }, { -9.0f, 10 }, { -18.0f, 21 }, { -25.0f, 21 } };

    for (const auto& c : cases)
    {
        view.bassDb = c.dB;
        EXPECT_NEAR (barEnd (paint(), accent, 6), c.end, 1) << c.dB;
    }
}

TEST_P (BassViewPaint, OffShowsOnlyTheNote)
{
    view.enabled = false;
    view.bassDb = -12.0f;
    const auto image = paint();
    EXPECT_EQ (barEnd (image, lookAndFeel.palette.accent, 6), 0);
    EXPECT_GT (inkedPixels (image, lookAndFeel.palette.panel), 20);
}

TEST_P (BassViewPaint, HighlightOutlinesOnlyTheBassRow)
{
    view.bassDb = view.restDb = -3.0f;
    const auto plain = paint();
    view.highlighted = true;
    const auto lit = paint();

    // The outline's left side runs down x = 2 (half on pixel 1, half on 2).
    EXPECT_GT (colourDistance (lit.getPixelAt (2, 6), plain.getPixelAt (2, 6)), 20);
    EXPECT_EQ (colourDistance (lit.getPixelAt (2, 19), plain.getPixelAt (2, 19)), 0);
}

TEST_P (BassViewPaint, TinyViewsDrawNothingAndDoNotFail)
{
    view.setSize (10, 26);
    view.bassDb = -12.0f;
    EXPECT_EQ (inkedPixels (paint(), lookAndFeel.palette.panel), 0);
    view.setSize (0, 0);
    EXPECT_NO_FATAL_FAILURE (paint());
}

namespace
{
std::string themeName (const ::testing::TestParamInfo<bool>& theme)
{
    return theme.param ? "dark" : "light";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Themes, BassViewPaint, ::testing::Values (false, true), themeName);
