/*
 * Tests the editor as createEditor hands it to a host: wrapped in a family::ScalingEditor frame,
 * with the scale stored in a settings file under a scratch home. The frame's size follows the
 * content size times the stored scale. The constrainer's limits stay in content pixels, and the
 * content keeps its own unscaled bounds. Switching between the full and compact views resizes the
 * frame at the same scale and must not write a new scale.
 */
#include "EditorFixture.h"

#include "family/ScalingEditor.h"
#include "family/SettingsFile.h"

using namespace editortest;

namespace
{
// The editor as a host gets it: createEditor, settings in a scratch home.
class EditorInFrame : public ::testing::Test
{
protected:
    // Takes ownership from createEditor and hands it on only when the editor is a ScalingEditor;
    // otherwise the unique_ptr deletes it and a null frame comes back.
    std::unique_ptr<family::ScalingEditor> open()
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* frame = dynamic_cast<family::ScalingEditor*> (editor.get());
        if (frame != nullptr)
            editor.release();
        return std::unique_ptr<family::ScalingEditor> (frame);
    }

    static OrvoAudioProcessorEditor& content (family::ScalingEditor& frame)
    {
        // Dereferences the cast without a check, so it only suits frames whose content is this
        // plugin's editor.
        return *dynamic_cast<OrvoAudioProcessorEditor*> (frame.getContent());
    }

    static juce::Rectangle<int> limits (family::ScalingEditor& frame)
    {
        auto* c = frame.getConstrainer();
        // Packs the minimum width and height into x and y and the maxima into width and height, so
        // one rectangle compares all four limits.
        return { c->getMinimumWidth(), c->getMinimumHeight(), c->getMaximumWidth(), c->getMaximumHeight() };
    }

    static double storedScale()
    {
        // Gives -1 when no scale has been stored.
        return family::openSettings (family::sharedSettingsOptions())->getDoubleValue (family::keys::scale, -1.0);
    }

    static void storeScale (double scale)
    {
        family::writeSetting (family::sharedSettingsOptions(), family::keys::scale, scale);
    }

    // Declared before the processor, so the scratch home exists before the processor is built and
    // is removed only after it is destroyed.
    orvo::test::ScopedSettingsHome home;
    OrvoAudioProcessor processor;
};
} // namespace

TEST_F (EditorInFrame, OpensAtNaturalSizeWithoutSettings)
{
    auto frame = open();
    ASSERT_NE (frame, nullptr);
    ASSERT_NE (dynamic_cast<OrvoAudioProcessorEditor*> (frame->getContent()), nullptr);

    EXPECT_EQ (frame->getWidth(), 860);
    EXPECT_EQ (frame->getHeight(), 734);
    // The limits are 0.7 and 2.5 times 860 x 734, truncated: 602, 513.8 -> 513, 2150 and 1835.
    EXPECT_EQ (limits (*frame), juce::Rectangle<int> (602, 513, 2150, 1835));
    EXPECT_DOUBLE_EQ (frame->getConstrainer()->getFixedAspectRatio(), 860.0 / 734.0);
    EXPECT_EQ (content (*frame).getBounds(), juce::Rectangle<int> (0, 0, 860, 734));
}

TEST_F (EditorInFrame, CompactSwitchKeepsTheScale)
{
    storeScale (1.5);
    auto frame = open();
    ASSERT_NE (frame, nullptr);
    ASSERT_EQ (frame->getWidth(), 1290);

    auto& editor = content (*frame);
    Probe::clickCompact (editor);
    // At scale 1.5 the compact 468 x 212 becomes 702 x 318. The limits are again 0.7 and 2.5 of
    // the unscaled compact size: 468 x 0.7 = 327.6 -> 327, 212 x 0.7 = 148.4 -> 148, 1170 and 530.
    EXPECT_EQ (frame->getWidth(), 702);
    EXPECT_EQ (frame->getHeight(), 318);
    EXPECT_EQ (limits (*frame), juce::Rectangle<int> (327, 148, 1170, 530));
    // The content keeps its own unscaled size.
    EXPECT_EQ (editor.getWidth(), 468);
    EXPECT_EQ (editor.getHeight(), 212);
    EXPECT_EQ (Probe::compactButton (editor).getBounds(), juce::Rectangle<int> (364, 12, 80, 26));

    Probe::clickCompact (editor);
    // Back to the full view at the same scale: 860 x 1.5 = 1290 and 734 x 1.5 = 1101.
    EXPECT_EQ (frame->getWidth(), 1290);
    EXPECT_EQ (frame->getHeight(), 1101);
    EXPECT_EQ (editor.getWidth(), 860);
}

TEST_F (EditorInFrame, ACompactProjectOpensCompactAtTheStoredScale)
{
    storeScale (2.0);
    processor.parameters.state.setProperty ("compact", true, nullptr);
    auto frame = open();
    ASSERT_NE (frame, nullptr);
    // 468 x 2 = 936 and 212 x 2 = 424: the frame opens already compact and already scaled.
    EXPECT_EQ (frame->getWidth(), 936);
    EXPECT_EQ (frame->getHeight(), 424);
    EXPECT_EQ (Probe::compactButton (content (*frame)).getButtonText(), "Full");
}

// Switching views is no choice of scale: the next editor opens as before.
TEST_F (EditorInFrame, SwitchingViewsStoresNoScale)
{
    storeScale (1.5);
    auto frame = open();
    ASSERT_NE (frame, nullptr);
    Probe::clickCompact (content (*frame));
    // Even after a resize to a shape unlike the compact aspect, the stored 1.5 must survive both
    // switches and the frame's destruction.
    frame->setSize (1000, 600); // a host that gives the compact view a window of its own shape
    Probe::clickCompact (content (*frame));
    frame.reset();
    EXPECT_DOUBLE_EQ (storedScale(), 1.5);
}
