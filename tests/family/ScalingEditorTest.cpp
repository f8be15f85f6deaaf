/*
 * Checks how ScalingEditor wraps fixed-size content. The window opens at the content's natural
 * size times a stored scale, clamped and rounded, and the size limits and fixed aspect ratio are
 * derived from the content. The content is transformed rather than resized. Each test writes the
 * shared settings through the SettingsTest fixture, opens an editor with open(), then reads back
 * sizes, constrainer limits and point mappings. The tests expect a corner drag to be stored when
 * the editor closes, while sizes set by a host or by new content are shown but not stored.
 */
#include "SettingsFixture.h"

#include "family/ScalingEditor.h"
#include "processor/PluginProcessor.h"
#include "support/FakeMouse.h"

#include <gtest/gtest.h>

namespace
{
// The natural size that every expected number below is derived from; for example, 2150 = 860 ×
// 2.5.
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
    // Each call builds a new editor around fresh content, so it reads the settings as they stand
    // at that moment.
    std::unique_ptr<family::ScalingEditor> open()
    {
        return std::make_unique<family::ScalingEditor> (processor, fullViewContent());
    }

    // Gives the minimum as a rectangle at the origin so that width and height compare as one
    // value; (602, 513) means 602 wide and 513 high.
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

    // Drags the frame's bottom-right corner by the given distance, as the
    // user does with the mouse.
    static void dragCorner (family::ScalingEditor& e, juce::Point<float> distance)
    {
        // Takes the last resizable-corner child found. If there is none, the ASSERT returns from
        // this helper only, and the caller's size checks then fail.
        juce::Component* corner = nullptr;
        for (auto* child : e.getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
                corner = child;
        ASSERT_NE (corner, nullptr);
        // The press lands 5 pixels inside the corner, and the drag and the release are offset from
        // it by exactly the given distance.
        const juce::Point<float> start (5.0f, 5.0f);
        const auto event = [&] (juce::Point<float> at) { return orvo::test::mouseEventAt (*corner, at, start); };
        corner->mouseDown (event (start));
        corner->mouseDrag (event (start + distance));
        corner->mouseUp (event (start + distance));
    }

    double storedScale() const
    {
        // Returns -1 when the key is absent.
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
    // The limits are the natural size at 0.7 and 2.5 times, with the minimum height truncated: 734
    // × 0.7 = 513.8 gives 513.
    EXPECT_EQ (minimum (*editor), juce::Rectangle<int> (602, 513));
    EXPECT_EQ (maximum (*editor), juce::Rectangle<int> (2150, 1835));
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 860.0 / 734.0);
    // The content keeps its own natural bounds; only the editor is larger or smaller.
    EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 860, 734));
}

TEST_F (ScalingEditorTest, StoredScalesOpenClampedAndRounded)
{
    struct Case
    {
        const char* stored;
        int width, height;
    };
    // Scales are clamped to 0.7..2.5 and the size is rounded. 1.5 gives 1290 × 1101. 3 and 2.5
    // both give the maximum. 0.5 and the unparsable text both clamp up to 0.7, giving 602 × 513.8,
    // which rounds to 514 (one above the constrainer's minimum height).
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
        // Destroyed before the next case stores its value, so that each editor reads only its own
        // case.
        editor.reset();
    }
}

TEST_F (ScalingEditorTest, ANonFiniteStoredScaleOpensAtTheDefault)
{
    // Not-a-number and both infinities must fall back to scale 1 rather than be clamped.
    for (const char* text : { "nan", "inf", "-inf", "NaN" })
    {
        store (family::sharedSettingsOptions(), family::keys::scale, text);
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), 860) << text;
        EXPECT_EQ (editor->getHeight(), 734) << text;
        editor.reset();
        // The stored text is compared exactly, so closing must not replace the unusable value.
        EXPECT_EQ (stored (family::sharedSettingsOptions(), family::keys::scale), text) << "closing writes nothing";
    }
}

TEST_F (ScalingEditorTest, GarbageSettingsOpenAtTheDefault)
{
    // Bytes that are not a settings file at all; the editor must still open at scale 1.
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
    // At scale 1.5, editor point (300, 150) divides to content point (200, 100), and the 860-wide
    // content covers 1290 × 1101 of the editor.
    EXPECT_EQ (content->getLocalPoint (editor.get(), juce::Point<int> (300, 150)), juce::Point<int> (200, 100));
    EXPECT_EQ (editor->getLocalArea (content, content->getLocalBounds()), juce::Rectangle<int> (0, 0, 1290, 1101));

    // Exactly twice the natural size rescales the content instead of resizing it, so (300, 150)
    // now maps to (150, 75).
    editor->setSize (1720, 1468);
    EXPECT_EQ (content->getLocalPoint (editor.get(), juce::Point<int> (300, 150)), juce::Point<int> (150, 75));
}

TEST_F (ScalingEditorTest, ClosingKeepsTheScaleTheUserDraggedTo)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    store (family::sharedSettingsOptions(), family::keys::darkMode, true);
    auto editor = open();
    // Starting from 1290 × 1101 at scale 1.5, adding 430 × 367 reaches 1720 × 1468, exactly twice
    // the natural size, so closing is expected to store 2.0.
    dragCorner (*editor, { 430, 367 });
    EXPECT_EQ (editor->getWidth(), 1720);
    EXPECT_EQ (editor->getHeight(), 1468);
    editor.reset();
    EXPECT_DOUBLE_EQ (storedScale(), 2.0);
    // Only the scale key changes; the dark-mode value stored as true reads back as the text "1".
    EXPECT_EQ (stored (family::sharedSettingsOptions(), family::keys::darkMode), "1") << "other keys kept";

    editor = open();
    EXPECT_EQ (editor->getWidth(), 1720);
}

// A host that sizes the window (a VST3 host's own frame, an LV2 host's
// window) shows the content at that size, but the next window opens at the
// scale the user chose.
TEST_F (ScalingEditorTest, ASizeTheHostSetIsNeverStored)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    auto editor = open();
    // A plain setSize stands for the host sizing the window. The view follows it at scale 2, but
    // 1.5 stays stored.
    editor->setSize (1720, 1468);
    EXPECT_EQ (editor->getContent()->getLocalPoint (editor.get(), juce::Point<int> (300, 150)),
               juce::Point<int> (150, 75));
    // New content keeps the scale currently shown, 2, so a width of 468 becomes 936.
    editor->setContentSize (468, 212);
    EXPECT_EQ (editor->getWidth(), 936) << "the host's scale is the one the view asks for";
    editor.reset();
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);
}

// A window of another shape than the content shows all of the content, as
// large as fits but not beyond the scale in use, centred.
TEST_F (ScalingEditorTest, AWindowOfAnotherShapeShowsTheWholeContentCentred)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> content;
    };
    // Each area is the content at min(width/860, height/734, 1), centred. For 860 × 666 the scale
    // is ≈ 0.907, so the content is 780 wide at x = (860 − 780)/2 = 40. For 300 × 734 the scale is
    // ≈ 0.349, so it is 256 high at y = (734 − 256)/2 = 239.
    const Case cases[] = {
        { 1100, 734, { 120, 0, 860, 734 } }, // wider: bars left and right
        { 860, 666, { 40, 0, 780, 666 } },   // lower: scaled down to the height
        { 860, 900, { 0, 83, 860, 734 } },   // taller: not scaled up
        { 300, 734, { 0, 239, 300, 256 } },  // narrow: scaled down to the width
    };
    auto editor = open();
    auto* content = editor->getContent();
    for (const auto& c : cases)
    {
        editor->setSize (c.width, c.height);
        // Mapping in floats avoids integer rounding; the 1-pixel tolerance absorbs the fractional
        // scales.
        const auto shown = editor->getLocalArea (content, content->getLocalBounds().toFloat());
        EXPECT_NEAR (shown.getX(), c.content.getX(), 1.0) << c.width << "x" << c.height;
        EXPECT_NEAR (shown.getY(), c.content.getY(), 1.0) << c.width << "x" << c.height;
        EXPECT_NEAR (shown.getWidth(), c.content.getWidth(), 1.0) << c.width << "x" << c.height;
        EXPECT_NEAR (shown.getHeight(), c.content.getHeight(), 1.0) << c.width << "x" << c.height;
    }
}

// JUCE's LV2 client passes the host's window size through the size rules; an
// LV2 host's size is taken as it is, and a new view that the host does not
// make room for is shown at the scale it asked for.
TEST_F (ScalingEditorTest, AnLv2HostsSizeIsTakenAsItComes)
{
    // The wrapper type applies to the next processor built, so it is set for lv2Processor alone
    // and reset straight after.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    OrvoAudioProcessor lv2Processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    family::ScalingEditor editor (lv2Processor, fullViewContent());

    // The host's 1100 × 734 is kept even though it breaks the 860:734 ratio.
    editor.setBoundsConstrained ({ 0, 0, 1100, 734 });
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1100, 734));

    // That window shows the content at scale 1, so the new content asks for exactly 468 × 212.
    editor.setContentSize (468, 212);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 468, 212)) << "asked for at scale 1";
    editor.setBoundsConstrained ({ 0, 0, 860, 734 }); // the host keeps its window
    auto* content = editor.getContent();
    // The small content is not scaled up but centred: x = (860 − 468)/2 = 196 and y = (734 −
    // 212)/2 = 261.
    EXPECT_EQ (editor.getLocalArea (content, content->getLocalBounds()), juce::Rectangle<int> (196, 261, 468, 212));

    editor.setContentSize (860, 734);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 860, 734));
    EXPECT_EQ (editor.getLocalArea (content, content->getLocalBounds()), juce::Rectangle<int> (0, 0, 860, 734));

    // Elsewhere the same call keeps the natural shape.
    auto other = open();
    // Outside LV2 the fixed ratio applies, so the height follows width × 734/860 to within a
    // pixel.
    other->setBoundsConstrained ({ 0, 0, 1100, 734 });
    EXPECT_NEAR (other->getHeight(), other->getWidth() * 734.0 / 860.0, 1.0);
}

TEST_F (ScalingEditorTest, NewContentSizeKeepsTheScale)
{
    store (family::sharedSettingsOptions(), family::keys::scale, 1.5);
    auto editor = open();
    // At 1.5, 468 × 212 becomes 702 × 318. The limits follow the new content: 0.7 times gives
    // 327.6 and 148.4, truncated to 327 and 148, and 2.5 times gives 1170 × 530.
    editor->setContentSize (468, 212);

    EXPECT_EQ (editor->getWidth(), 702);
    EXPECT_EQ (editor->getHeight(), 318);
    EXPECT_EQ (minimum (*editor), juce::Rectangle<int> (327, 148));
    EXPECT_EQ (maximum (*editor), juce::Rectangle<int> (1170, 530));
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 468.0 / 212.0);
    EXPECT_EQ (editor->getContent()->getBounds(), juce::Rectangle<int> (0, 0, 468, 212));
    EXPECT_EQ (editor->getContent()->getLocalPoint (editor.get(), juce::Point<int> (300, 150)),
               juce::Point<int> (200, 100));

    // Returning to the first content keeps 1.5, giving 1290 × 1101 again.
    editor->setContentSize (860, 734);
    EXPECT_EQ (editor->getWidth(), 1290);
    EXPECT_EQ (editor->getHeight(), 1101);
}

TEST_F (ScalingEditorTest, ContentWithoutASizeCountsAsOnePixel)
{
    // Content of 0 × 0 counts as 1 × 1, so the editor opens at 1 × 1 rather than empty.
    family::ScalingEditor editor (processor, std::make_unique<juce::Component>());
    EXPECT_EQ (editor.getWidth(), 1);
    EXPECT_EQ (editor.getHeight(), 1);
    // A null content pointer still yields a content component.
    family::ScalingEditor empty (processor, nullptr);
    EXPECT_NE (empty.getContent(), nullptr);
}
