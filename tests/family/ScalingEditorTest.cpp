#include "SettingsFixture.h"

#include "family/ScalingEditor.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
constexpr int fullWidth = 860, fullHeight = 734;

// Stands in for the product editor: only its natural size matters here.
std::unique_ptr<juce::Component> fullViewContent()
{
    auto content = std::make_unique<juce::Component>();
    content->setSize (fullWidth, fullHeight);
    return content;
}

class ScalingEditorTest : public family::test::SettingsTest
{
protected:
    std::unique_ptr<family::ScalingEditor> open()
    {
        return std::make_unique<family::ScalingEditor> (processor, fullViewContent());
    }

    static juce::Rectangle<int> minimum (family::ScalingEditor& e)
    {
        auto* c = e.getConstrainer();
        return { c->getMinimumWidth(), c->getMinimumHeight() };
    }

    static juce::Rectangle<int> maximum (family::ScalingEditor& e)
    {
        auto* c = e.getConstrainer();
        return { c->getMaximumWidth(), c->getMaximumHeight() };
    }

    double storedScale() const
    {
        return family::ScalingEditor::sharedOptions()->getDoubleValue (family::keys::scale, -1.0);
    }

    OrvoAudioProcessor processor;
};
} // namespace

TEST_F (ScalingEditorTest, NoSettingsOpensAtNaturalSizeWithLimitsAndRatio)
{
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 860);
    EXPECT_EQ (editor->getHeight(), 734);
    EXPECT_TRUE (editor->isResizable());
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (minimum (*editor), juce::Rectangle<int> (602, 513));
    EXPECT_EQ (maximum (*editor), juce::Rectangle<int> (2150, 1835));
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 860.0 / 734.0);
    EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 860, 734));
}

TEST_F (ScalingEditorTest, StoredScalesOpenClampedAndRounded)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    const Case cases[] = {
        { "1.5", 1290, 1101 }, { "3", 2150, 1835 },    { "0.5", 602, 514 },
        { "2.5", 2150, 1835 }, { "banana", 602, 514 }, // text that is no number reads as 0
    };
    for (const auto& c : cases)
    {
        store (family::sharedSettingsOptions(), family::keys::scale, c.stored);
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
        editor.reset();
    }
}

TEST_F (ScalingEditorTest, ANonFiniteStoredScaleOpensAtTheDefault)
{
    for (const char* stored : { "nan", "inf", "-inf", "NaN" })
    {
        store (family::sharedSettingsOptions(), family::keys::scale, stored);
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), 860) << stored;
        EXPECT_EQ (editor->getHeight(), 734) << stored;
        editor.reset();
        EXPECT_DOUBLE_EQ (storedScale(), 1.0) << "closing repairs the file";
    }
}

TEST_F (ScalingEditorTest, GarbageSettingsOpenAtTheDefault)
{
    storeRaw (sharedFile(), "\x7f\x45\x4c\x46 not settings");
    auto editor = open();
    EXPECT_EQ (editor->getWidth(), 860);
}

TEST_F (ScalingEditorTest, ContentIsScaledAndKeepsItsOwnSize)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    auto editor = open();
    auto* content = editor->getContent();
    EXPECT_EQ (content->getWidth(), 860);
    EXPECT_EQ (content->getLocalPoint (editor.get(), juce::Point<int> (300, 150)), juce::Point<int> (200, 100));
    EXPECT_EQ (editor->getLocalArea (content, content->getLocalBounds()), juce::Rectangle<int> (0, 0, 1290, 1101));

    editor->setSize (1720, 1468);
    EXPECT_EQ (content->getLocalPoint (editor.get(), juce::Point<int> (300, 150)), juce::Point<int> (150, 75));
}

TEST_F (ScalingEditorTest, ClosingStoresTheScale)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    store (family::sharedSettingsOptions(), family::keys::darkMode, true);
    auto editor = open();
    editor->setSize (1720, 1468);
    editor.reset();
    EXPECT_DOUBLE_EQ (storedScale(), 2.0);
    EXPECT_EQ (stored (family::sharedSettingsOptions(), family::keys::darkMode), "1") << "other keys kept";

    editor = open();
    EXPECT_EQ (editor->getWidth(), 1720);
}

TEST_F (ScalingEditorTest, NewContentSizeKeepsTheScale)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    auto editor = open();
    editor->setContentSize (468, 212);

    EXPECT_EQ (editor->getWidth(), 702);
    EXPECT_EQ (editor->getHeight(), 318);
    EXPECT_EQ (minimum (*editor), juce::Rectangle<int> (327, 148));
    EXPECT_EQ (maximum (*editor), juce::Rectangle<int> (1170, 530));
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 468.0 / 212.0);
    EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 468, 212));
    EXPECT_EQ (editor->getContent()->getLocalPoint (editor.get(), juce::Point<int> (300, 150)),
               juce::Point<int> (200, 100));

    editor->setContentSize (860, 734);
    EXPECT_EQ (editor->getWidth(), 1290);
    EXPECT_EQ (editor->getHeight(), 1101);
}

TEST_F (ScalingEditorTest, ContentWithoutASizeCountsAsOnePixel)
{
    family::ScalingEditor editor (processor, std::make_unique<juce::Component>());
    EXPECT_EQ (editor.getWidth(), 1);
    EXPECT_EQ (editor.getHeight(), 1);
    family::ScalingEditor empty (processor, nullptr);
    EXPECT_NE (empty.getContent(), nullptr);
}
