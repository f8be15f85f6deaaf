/*
 * Checks HoldTracker. A mouse down stores the pressed component in held, a mouse up clears it
 * wherever it lands, and held reads as null once that component is deleted.
 */
#include "family/HoldTracker.h"
#include "support/FakeMouse.h"

#include <gtest/gtest.h>

#include <memory>

using orvo::test::mouseEventAt;

namespace
{
TEST (HoldTrackerTest, NamesThePressedComponentUntilTheRelease)
{
    juce::Component editor, knob, otherControl;
    editor.addAndMakeVisible (knob);
    editor.addAndMakeVisible (otherControl);
    family::HoldTracker tracker;

    EXPECT_EQ (tracker.held.get(), nullptr);

    // held records knob, the component passed as the event's third argument, not the editor that
    // the position is given in.
    tracker.mouseDown (mouseEventAt (editor, { 10.0f, 10.0f }, &knob));
    EXPECT_EQ (tracker.held.get(), &knob);

    // Released over another control: nothing is held any more.
    tracker.mouseUp (mouseEventAt (editor, { 200.0f, 10.0f }, &otherControl));
    EXPECT_EQ (tracker.held.get(), nullptr);
}

TEST (HoldTrackerTest, ADeletedComponentReadsAsNull)
{
    juce::Component editor;
    auto knob = std::make_unique<juce::Component>();
    editor.addAndMakeVisible (*knob);
    family::HoldTracker tracker;

    tracker.mouseDown (mouseEventAt (editor, { 10.0f, 10.0f }, knob.get()));
    ASSERT_EQ (tracker.held.get(), knob.get());

    // Deleting knob while it is held turns held into null without any call to the tracker.
    knob.reset();
    EXPECT_EQ (tracker.held.get(), nullptr);
}
} // namespace
