/*
 * Steps the editor's timer by hand with Probe::tick and checks what each tick takes from the
 * processor's meter state. That covers smoothed reduction bars, peak holds, the audio-running
 * flag, traces copied from the history ring, take-off figures, the clipper graph range, the bass
 * view, dimmed controls and the theme. tickWithAudio calls countBlock first so the tick sees fresh
 * audio, while a bare Probe::tick counts towards stopped audio.
 */
#include "EditorFixture.h"

#include <cmath>

using namespace editortest;

namespace
{
class EditorTimer : public EditorTest
{
protected:
    // One tick with fresh audio behind it.
    void tickWithAudio()
    {
        // Without this, six ticks in a row count as stopped audio and the reduction readings go to
        // zero.
        processor.getMeters().countBlock();
        Probe::tick (ed());
    }
};

// The fixed step a level bar or a released hold falls each tick, about 0.667 dB.
constexpr float levelFall = 20.0f / 30.0f; // dB per tick
} // namespace

TEST_F (EditorTimer, ReductionMetersRiseSmoothlyAndFallBySteps)
{
    auto& clip = Probe::clipMeter (ed());
    auto& limit = Probe::limitMeter (ed());

    // The two calls set the clipper and the limiter reduction separately; in both, the right
    // channel gets 0.
    processor.getMeters().lowerHolds (-12.0f, 0.0f, 0.0f, 0.0f);
    processor.getMeters().lowerHolds (0.0f, -10.0f, 0.0f, 0.0f);
    tickWithAudio();
    EXPECT_NEAR (clip.level[0], 3.0f, 1.0e-5f);  // a quarter of the way
    EXPECT_NEAR (limit.level[0], 3.0f, 1.0e-5f); // three tenths
    EXPECT_NEAR (clip.hold[0], 12.0f, 1.0e-5f);

    processor.getMeters().lowerHolds (-12.0f, 0.0f, 0.0f, 0.0f);
    processor.getMeters().lowerHolds (0.0f, -10.0f, 0.0f, 0.0f);
    tickWithAudio();
    // Second tick, same holds: 3 + (12 - 3) / 4 = 5.25 and 3 + (10 - 3) x 0.3 = 5.1.
    EXPECT_NEAR (clip.level[0], 5.25f, 1.0e-5f);
    EXPECT_NEAR (limit.level[0], 5.1f, 1.0e-5f);

    // The holds were taken: nothing more comes, so the bars fall by steps.
    EXPECT_EQ (processor.getMeters().snapshot().clipGrHold, 0.0f);
    tickWithAudio();
    // With no new holds, the clip bar falls 0.1 dB to 5.15 and the limit bar falls 1/6 dB.
    EXPECT_NEAR (clip.level[0], 5.15f, 1.0e-5f);
    EXPECT_NEAR (limit.level[0], 5.1f - 1.0f / 6.0f, 1.0e-5f);
    EXPECT_EQ (clip.level[1], 0.0f);
    EXPECT_EQ (clip.hold[1], 0.0f);
}

TEST_F (EditorTimer, ALevelPeakHoldsFortyFiveTicksThenFalls)
{
    auto& in = Probe::inMeter (ed());
    // Only the left input peak is raised; 0.5 is read in dB as 20 log10 0.5, about -6.02.
    processor.getMeters().raiseInputPeaks (0.5f, 0.0f);
    tickWithAudio();

    const float peakDb = 20.0f * std::log10 (0.5f);
    EXPECT_NEAR (in.level[0], peakDb, 1.0e-4f);
    EXPECT_NEAR (in.hold[0], peakDb, 1.0e-4f);
    EXPECT_EQ (in.level[1], -120.0f); // silence on the right reads the floor
    // The tick takes the peak, which leaves 0 in the snapshot.
    EXPECT_EQ (processor.getMeters().snapshot().inPeakL, 0.0f);

    tickWithAudio();
    EXPECT_NEAR (in.level[0], peakDb - levelFall, 1.0e-4f);

    // Counting the peak's own tick, the hold stays for 45 ticks while the bar falls beneath it.
    for (int i = 1; i < 45; ++i)
        tickWithAudio();
    EXPECT_NEAR (in.hold[0], peakDb, 1.0e-4f) << "held through 45 ticks";

    tickWithAudio();
    // On the next tick the hold starts falling by one levelFall step, still above the bar, which
    // has been falling longer.
    EXPECT_NEAR (in.hold[0], peakDb - levelFall, 1.0e-4f);
    EXPECT_GT (in.hold[0], in.level[0]);
}

TEST_F (EditorTimer, AHoldFallsNoFurtherThanItsBar)
{
    auto& out = Probe::outMeter (ed());
    // A 0.5 peak on the right output, then 80 ticks at 0.25: the hold falls from about -6 dB and
    // must stop at the bar's steady level, about -12 dB, instead of going below it.
    processor.getMeters().raiseOutputPeaks (0.0f, 0.5f);
    tickWithAudio();
    for (int i = 0; i < 80; ++i)
    {
        processor.getMeters().raiseOutputPeaks (0.0f, 0.25f);
        tickWithAudio();
    }
    const float steady = 20.0f * std::log10 (0.25f);
    EXPECT_NEAR (out.level[1], steady, 1.0e-4f);
    EXPECT_NEAR (out.hold[1], steady, 1.0e-4f);
}

TEST_F (EditorTimer, AudioCountsAsStoppedAfterSixStillTicks)
{
    // Bare ticks with no countBlock: the first five still read as running, and the sixth reads as
    // stopped.
    for (int i = 0; i < 5; ++i)
    {
        Probe::tick (ed());
        EXPECT_TRUE (Probe::audioRunning (ed())) << i;
    }
    Probe::tick (ed());
    EXPECT_FALSE (Probe::audioRunning (ed()));

    // Stopped audio shows no reduction, even from a stale hold.
    processor.getMeters().lowerHolds (-12.0f, 0.0f, 0.0f, 0.0f);
    Probe::tick (ed());
    EXPECT_EQ (Probe::clipMeter (ed()).level[0], 0.0f);
    // The stale hold is taken and cleared even though it is not shown.
    EXPECT_EQ (processor.getMeters().snapshot().clipGrHold, 0.0f);

    tickWithAudio();
    EXPECT_TRUE (Probe::audioRunning (ed()));
}

TEST_F (EditorTimer, TracesAreCopiedOldestFirst)
{
    fillHistories (processor, -120.0f, -120.0f, -120.0f, -120.0f, 0.0f);
    // Each point's clipInDb is set to its own index, so the copied trace shows where each point
    // came from.
    for (int i = 0; i < 500; ++i)
        setTracePoint (processor, i, &orvo::HistoryPoint::clipInDb, (float) i);
    // With the index at 10, point 10 is the oldest: the trace runs points 10..499, then 0..9, so
    // trace[490] holds point 0.
    processor.getMeters().setHistoryIndex (10);

    Probe::tick (ed());
    const auto& trace = Probe::clipInTrace (ed());
    ASSERT_EQ (trace.size(), 500u);
    EXPECT_EQ (trace[0], 10.0f);
    EXPECT_EQ (trace[489], 499.0f);
    EXPECT_EQ (trace[490], 0.0f);
    EXPECT_EQ (trace[499], 9.0f);
}

TEST_F (EditorTimer, TakeOffValuesComeFromTheTraces)
{
    // Clipper: -2 dB off on 100 points, -5 on one; a point where the output
    // is above the input counts as nothing.
    fillHistories (processor, -3.0f, -3.0f, -6.0f, -6.0f, 0.0f);
    for (int i = 0; i < 100; ++i)
        setTracePoint (processor, i, &orvo::HistoryPoint::clipOutDb, -5.0f);
    setTracePoint (processor, 200, &orvo::HistoryPoint::clipOutDb, -8.0f);
    setTracePoint (processor, 300, &orvo::HistoryPoint::clipOutDb, 4.0f);
    // Limiter: -1 dB on half the points, -9 on one, a stray positive value.
    for (int i = 0; i < 250; ++i)
        setTracePoint (processor, i, &orvo::HistoryPoint::limitGrDb, -1.0f);
    setTracePoint (processor, 400, &orvo::HistoryPoint::limitGrDb, -9.0f);
    setTracePoint (processor, 401, &orvo::HistoryPoint::limitGrDb, 2.0f);

    Probe::tick (ed());
    // The clipper take is output minus input. The peak is the deepest single take: point 200 gives
    // -8 - (-3) = -5. The average divides the summed takes by all 500 points, and point 300, being
    // above its input, adds 0.
    EXPECT_NEAR (Probe::clipPeakTakeDb (ed()), -5.0f, 1.0e-5f);
    EXPECT_NEAR (Probe::clipAvgTakeDb (ed()), (100.0f * -2.0f - 5.0f) / 500.0f, 1.0e-5f);
    // The limiter readings use the gain reduction as it stands: -9 at the deepest point, with the
    // positive 2 dB point counting as 0.
    EXPECT_NEAR (Probe::limitPeakTakeDb (ed()), -9.0f, 1.0e-5f);
    EXPECT_NEAR (Probe::limitAvgTakeDb (ed()), (250.0f * -1.0f - 9.0f) / 500.0f, 1.0e-5f);
}

TEST_F (EditorTimer, ClipperScaleJumpsOutAndShrinksSlowly)
{
    // 3 dB is the smallest range, shown before any reduction.
    EXPECT_EQ (Probe::clipRangeDb (ed()), 3.0f);

    // Up to 8 dB taken off: 1.25 x 8 = 10 dB of scale.
    fillHistories (processor, 0.0f, 0.0f, -120.0f, -120.0f, 0.0f);
    setTracePoint (processor, 123, &orvo::HistoryPoint::clipOutDb, -8.0f);
    Probe::tick (ed());
    EXPECT_FLOAT_EQ (Probe::clipRangeDb (ed()), 10.0f);

    // A partial dB rounds up: 1.25 x 8.4 = 10.5 -> 11.
    setTracePoint (processor, 123, &orvo::HistoryPoint::clipOutDb, -8.4f);
    Probe::tick (ed());
    EXPECT_FLOAT_EQ (Probe::clipRangeDb (ed()), 11.0f);

    fillHistories (processor, 0.0f, 0.0f, -120.0f, -120.0f, 0.0f);
    // With the take gone, the range shrinks slowly: one tick moves 11 only to 10.92, and 200 more
    // ticks bring it back to the 3 dB floor.
    Probe::tick (ed());
    EXPECT_NEAR (Probe::clipRangeDb (ed()), 10.92f, 1.0e-4f);

    for (int i = 0; i < 200; ++i)
        Probe::tick (ed());
    EXPECT_EQ (Probe::clipRangeDb (ed()), 3.0f);
}

TEST_F (EditorTimer, BassViewSmoothsTowardsTheBandsAndBack)
{
    // The bass view is enabled only while split is on.
    setParameter (processor, ParamIds::split, 1.0f);
    auto& view = Probe::bassView (ed());

    processor.getMeters().lowerHolds (0.0f, 0.0f, -10.0f, 0.0f);
    processor.getMeters().lowerHolds (0.0f, 0.0f, 0.0f, -4.0f);
    // First tick: bass moves 0.3 of the way to -10, giving -3, and the rest 0.3 of the way to -4,
    // giving -1.2. The second tick gives -3 + (-10 + 3) x 0.3 = -5.1.
    tickWithAudio();
    EXPECT_TRUE (view.enabled);
    EXPECT_NEAR (view.bassDb, -3.0f, 1.0e-5f);
    EXPECT_NEAR (view.restDb, -1.2f, 1.0e-5f);

    processor.getMeters().lowerHolds (0.0f, 0.0f, -10.0f, 0.0f);
    processor.getMeters().lowerHolds (0.0f, 0.0f, 0.0f, -4.0f);
    tickWithAudio();
    EXPECT_NEAR (view.bassDb, -5.1f, 1.0e-5f);

    // Nothing taken off: back up by 0.2 dB a tick.
    tickWithAudio();
    EXPECT_NEAR (view.bassDb, -4.9f, 1.0e-5f);

    setParameter (processor, ParamIds::split, 0.0f);
    processor.getMeters().lowerHolds (0.0f, 0.0f, -10.0f, 0.0f);
    // With split off, the view is disabled, ignores the new bass hold and keeps recovering: -4.9 +
    // 0.2 = -4.7.
    tickWithAudio();
    EXPECT_FALSE (view.enabled);
    EXPECT_NEAR (view.bassDb, -4.7f, 1.0e-5f);
}

TEST_F (EditorTimer, DimsTheControlsThatDoNothing)
{
    // Bass does nothing without split, and release does nothing under auto release. Both fade to
    // about 0.38 alpha, and release is also disabled.
    setParameter (processor, ParamIds::split, 0.0f);
    setParameter (processor, ParamIds::autoRelease, 1.0f);
    Probe::tick (ed());
    EXPECT_NEAR (Probe::bass (ed()).getAlpha(), 0.38f, 0.01f);
    EXPECT_NEAR (Probe::release (ed()).getAlpha(), 0.38f, 0.01f);
    EXPECT_FALSE (Probe::release (ed()).isEnabled());

    setParameter (processor, ParamIds::split, 1.0f);
    setParameter (processor, ParamIds::autoRelease, 0.0f);
    Probe::tick (ed());
    EXPECT_EQ (Probe::bass (ed()).getAlpha(), 1.0f);
    EXPECT_EQ (Probe::release (ed()).getAlpha(), 1.0f);
    EXPECT_TRUE (Probe::release (ed()).isEnabled());
}

TEST_F (EditorTimer, FollowsTheThemeOfTheProcessor)
{
    const bool startDark = processor.theme.isDark();
    EXPECT_EQ (Probe::lookAndFeelDark (ed()), startDark);

    // The change in the state tree reaches the look and feel and the palette by the next tick.
    processor.parameters.state.setProperty ("darkMode", ! startDark, nullptr);
    Probe::tick (ed());
    EXPECT_EQ (Probe::lookAndFeelDark (ed()), ! startDark);
    EXPECT_EQ (Probe::palette (ed()).background,
               (! startDark ? FamilyPalette::dark() : FamilyPalette::light()).background);
}
