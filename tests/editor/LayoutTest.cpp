/*
 * Checks the editor's geometry through the Probe accessors from the fixture. It gives exact
 * rectangles for every region and control in the natural 860 x 734 full view. It checks that short
 * and narrow windows clamp sizes to zero instead of going negative, and it checks the compact
 * view's size, layout and hidden controls. The compact toggle is driven with Probe::clickCompact,
 * and its effect is checked in three places: the editor, the button text and the "compact"
 * property of the processor's state tree. The last test saves that property through a separate
 * processor and restores it before a new editor is opened.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
using R = juce::Rectangle<int>;

// An empty fixture: each test uses the editor and processor that EditorTest provides.
class EditorLayout : public EditorTest
{
};
} // namespace

TEST_F (EditorLayout, FullViewAtNaturalSize)
{
    auto& e = ed();
    // ASSERT rather than EXPECT, because every rectangle below only holds at the natural size, so
    // a wrong size stops the test here.
    ASSERT_EQ (e.getWidth(), 860);
    ASSERT_EQ (e.getHeight(), 734);
    EXPECT_FALSE (Probe::compact (e));
    EXPECT_EQ (Probe::compactButton (e).getButtonText(), "Compact");

    // The panel's right edge is 24 + 812 = 836, and the meter ends 16 short of it at 682 + 138 =
    // 820. The two graphs share a 626-pixel width on the left, with the clipper above, a 10-pixel
    // gap (74 + 126 = 200 to 210), and the limiter below, which ends with the meter at 406.
    EXPECT_EQ (Probe::panelArea (e), R (24, 58, 812, 414));
    EXPECT_EQ (Probe::meterArea (e), R (682, 74, 138, 332));
    EXPECT_EQ (Probe::clipperGraphArea (e), R (40, 74, 626, 126));
    EXPECT_EQ (Probe::limiterGraphArea (e), R (40, 210, 626, 196));
    EXPECT_EQ (Probe::loudnessArea (e), R (625, 412, 203, 40));
    EXPECT_EQ (Probe::cardArea (e), R (34, 476, 792, 178));

    // The array order is the column order: knob i must sit in column i.
    juce::Slider* knobs[] = { &Probe::clipDrive (e), &Probe::threshold (e), &Probe::attack (e), &Probe::release (e),
                              &Probe::lookahead (e), &Probe::bass (e),      &Probe::bite (e),   &Probe::ceiling (e) };
    for (int i = 0; i < 8; ++i)
    {
        // Eight columns of 99 pixels start at the card's left edge, so the last one ends at 34 + 8
        // x 99 = 826, which is 34 + 792, the card's right edge. Each knob is inset 2 pixels on
        // either side and starts 30 below the card's top.
        EXPECT_EQ (Probe::columnArea (e, i), R (34 + 99 * i, 476, 99, 174)) << i;
        EXPECT_EQ (knobs[i]->getBounds(), R (36 + 99 * i, 506, 95, 82)) << i;
        EXPECT_TRUE (knobs[i]->isVisible()) << i;
    }

    // Column centres: 0 at 83, 3 at 380, 5 at 578; the card's bottom is 654.
    EXPECT_EQ (Probe::autoRelease (e).getBounds(), R (346, 620, 68, 26));
    // Both the clip mode switch and Match are centred on column 0: 45 + 76 / 2 = 83 and 51 + 64 /
    // 2 = 83.
    EXPECT_EQ (Probe::clipModeSwitch (e).getBounds(), R (45, 616, 76, 26));
    EXPECT_EQ (Probe::match (e).getBounds(), R (51, 592, 64, 24));
    // Split and the bass view are centred on column 5 (528 + 50 = 578, 533 + 45 = 578), and auto
    // release on column 3 (346 + 34 = 380).
    EXPECT_EQ (Probe::split (e).getBounds(), R (528, 620, 100, 26));
    EXPECT_EQ (Probe::bassView (e).getBounds(), R (533, 590, 91, 26));

    // The mode switch is centred on the 860 width (325 + 105 = 430). Theme ends at 836, the
    // panel's right edge, and help sits 6 pixels to its left (774 + 28 = 802).
    EXPECT_EQ (Probe::modeSwitch (e).getBounds(), R (325, 20, 210, 28));
    EXPECT_EQ (Probe::compactButton (e).getBounds(), R (678, 20, 86, 28));
    EXPECT_EQ (Probe::themeButton (e).getBounds(), R (808, 20, 28, 28));
    EXPECT_EQ (Probe::helpButton (e).getBounds(), R (774, 20, 28, 28));
    EXPECT_EQ (Probe::deltaControl (e).getBounds(), R (206, 17, 62, 28));
    // The strip runs the full width and ends at the window's bottom: 688 + 46 = 734.
    EXPECT_EQ (Probe::bypassStrip (e).getBounds(), R (0, 688, 860, 46));
}

// The card keeps a fixed offset from the bottom at every height, full size included: 734 - 258 =
// 476 and 734 - 228 = 506. At 402 the card starts at 144 and the threshold knob 30 below it.
TEST_F (EditorLayout, ShortWindowsGiveTheGraphsNoHeightButKeepTheKnobRow)
{
    for (const int height : { 402, 380 })
    {
        ed().setSize (860, height);
        EXPECT_EQ (Probe::meterArea (ed()).getHeight(), 0) << height;
        EXPECT_EQ (Probe::clipperGraphArea (ed()).getHeight(), 0) << height;
        EXPECT_EQ (Probe::limiterGraphArea (ed()).getHeight(), 0) << height;
        EXPECT_EQ (Probe::cardArea (ed()).getY(), height - 258) << height;
        EXPECT_EQ (Probe::threshold (ed()).getY(), height - 228) << height;
    }

    // The meter height here works out as height - 402, which gives 332 at 734, the full-view
    // value. So 403 is the first height that leaves any graph area.
    ed().setSize (860, 403);
    EXPECT_EQ (Probe::meterArea (ed()).getHeight(), 1);
    // A graph area of one pixel all goes to the clipper graph.
    EXPECT_EQ (Probe::clipperGraphArea (ed()).getHeight(), 1);
    EXPECT_EQ (Probe::limiterGraphArea (ed()).getHeight(), 0);
}

TEST_F (EditorLayout, NarrowWindowsNeverGiveNegativeSizes)
{
    // At 60 pixels wide the meter, the graphs and the knobs must come out with zero width, not a
    // negative one.
    ed().setSize (60, 300);
    EXPECT_EQ (Probe::meterArea (ed()).getWidth(), 0);
    EXPECT_EQ (Probe::clipperGraphArea (ed()).getWidth(), 0);
    EXPECT_EQ (Probe::threshold (ed()).getWidth(), 0);
}

TEST_F (EditorLayout, CompactToggleSwitchesViewSizeAndTreeAndBack)
{
    auto& e = ed();
    // One click flips the view, the stored property and the button label together, and resizes the
    // editor to 468 x 212.
    Probe::clickCompact (e);

    EXPECT_TRUE (Probe::compact (e));
    EXPECT_TRUE ((bool) processor.parameters.state.getProperty ("compact"));
    EXPECT_EQ (Probe::compactButton (e).getButtonText(), "Full");
    ASSERT_EQ (e.getWidth(), 468);
    ASSERT_EQ (e.getHeight(), 212);

    EXPECT_EQ (Probe::compactButton (e).getBounds(), R (364, 12, 80, 26));
    // The panel ends at 24 + 420 = 444. The meter takes its left part, two 86-pixel columns follow
    // from x 120 holding only drive and threshold (each knob inset 6), and the loudness readouts
    // end 16 short of the panel's edge at 306 + 122 = 428.
    EXPECT_EQ (Probe::panelArea (e), R (24, 50, 420, 150));
    EXPECT_EQ (Probe::meterArea (e), R (40, 84, 62, 104));
    EXPECT_EQ (Probe::columnArea (e, 0), R (120, 50, 86, 150));
    EXPECT_EQ (Probe::columnArea (e, 1), R (206, 50, 86, 150));
    EXPECT_EQ (Probe::clipDrive (e).getBounds(), R (126, 78, 74, 112));
    EXPECT_EQ (Probe::threshold (e).getBounds(), R (212, 78, 74, 112));
    EXPECT_EQ (Probe::loudnessArea (e), R (306, 64, 122, 126));
    // The card and both graphs get empty rectangles, not just hidden components.
    EXPECT_TRUE (Probe::cardArea (e).isEmpty());
    EXPECT_TRUE (Probe::clipperGraphArea (e).isEmpty());
    EXPECT_TRUE (Probe::limiterGraphArea (e).isEmpty());

    EXPECT_TRUE (Probe::clipDrive (e).isVisible());
    EXPECT_TRUE (Probe::threshold (e).isVisible());
    EXPECT_TRUE (Probe::compactButton (e).isVisible());
    // Everything except the two compact knobs and the compact button; the same list must be
    // visible again after switching back.
    juce::Component* hidden[] = { &Probe::attack (e),       &Probe::release (e),     &Probe::lookahead (e),
                                  &Probe::bass (e),         &Probe::bite (e),        &Probe::ceiling (e),
                                  &Probe::modeSwitch (e),   &Probe::bassView (e),    &Probe::autoRelease (e),
                                  &Probe::split (e),        &Probe::match (e),       &Probe::clipModeSwitch (e),
                                  &Probe::deltaControl (e), &Probe::bypassStrip (e), &Probe::themeButton (e),
                                  &Probe::helpButton (e) };
    for (auto* c : hidden)
        EXPECT_FALSE (c->isVisible()) << c->getName();
    // Hidden controls still get their bounds.
    EXPECT_EQ (Probe::helpButton (e).getBounds(), R (382, 20, 28, 28));

    // The second click must restore the full size and the full-view rectangles, not just the flag.
    Probe::clickCompact (e);
    EXPECT_FALSE (Probe::compact (e));
    EXPECT_FALSE ((bool) processor.parameters.state.getProperty ("compact"));
    EXPECT_EQ (Probe::compactButton (e).getButtonText(), "Compact");
    EXPECT_EQ (e.getWidth(), 860);
    EXPECT_EQ (e.getHeight(), 734);
    EXPECT_EQ (Probe::panelArea (e), R (24, 58, 812, 414));
    EXPECT_EQ (Probe::compactButton (e).getBounds(), R (678, 20, 86, 28));
    for (auto* c : hidden)
        EXPECT_TRUE (c->isVisible()) << c->getName();
}

TEST_F (EditorLayout, RestoredCompactStateOpensCompact)
{
    // A project saved with the compact view, restored into a fresh instance.
    juce::MemoryBlock saved;
    {
        // A separate processor writes the state, so the saved block carries the property without
        // touching the fixture's own processor.
        OrvoAudioProcessor earlier;
        earlier.parameters.state.setProperty ("compact", true, nullptr);
        earlier.getStateInformation (saved);
    }
    // The editor goes before the state is restored, so the editor that open() builds reads the
    // view from the restored tree.
    editor.reset();
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    open();

    EXPECT_TRUE (Probe::compact (ed()));
    EXPECT_EQ (ed().getWidth(), 468);
    EXPECT_EQ (ed().getHeight(), 212);
    EXPECT_EQ (Probe::compactButton (ed()).getButtonText(), "Full");
    EXPECT_FALSE (Probe::attack (ed()).isVisible());
}
