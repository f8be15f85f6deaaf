/*
 * Calls the editor's mouseDown with clicks at chosen points and checks two reactions. A click
 * inside the loudness area requests a loudness reset on the processor's meters, and a click on the
 * meter area moves each meter's hold to its bar. setMeters writes one level, one hold and a tick
 * count of 7 into both channels of all four meters. expectHolds then checks the holds and that the
 * tick count was left alone.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
class EditorMouse : public EditorTest
{
protected:
    void setMeters (float level, float hold)
    {
        for (auto* meter :
             { &Probe::inMeter (ed()), &Probe::clipMeter (ed()), &Probe::limitMeter (ed()), &Probe::outMeter (ed()) })
        {
            meter->level[0] = meter->level[1] = level;
            meter->hold[0] = meter->hold[1] = hold;
            meter->holdTicks[0] = meter->holdTicks[1] = 7;
        }
    }

    void expectHolds (float hold)
    {
        for (auto* meter :
             { &Probe::inMeter (ed()), &Probe::clipMeter (ed()), &Probe::limitMeter (ed()), &Probe::outMeter (ed()) })
        {
            EXPECT_EQ (meter->hold[0], hold);
            EXPECT_EQ (meter->hold[1], hold);
            EXPECT_EQ (meter->holdTicks[0], 7);
        }
    }
};
} // namespace

TEST_F (EditorMouse, ClickOnTheIntegratedReadoutRequestsALoudnessReset)
{
    // Loudness area (625, 412, 203, 40): its corners, and just outside them.
    ed().mouseDown (clickAt (ed(), 300, 300));
    // 624 and 828 lie one pixel outside the left and right edges (625 + 203 = 828), at a y inside
    // the area's vertical span.
    ed().mouseDown (clickAt (ed(), 624, 430));
    ed().mouseDown (clickAt (ed(), 828, 430));
    EXPECT_FALSE (processor.getMeters().isResetRequested());

    ed().mouseDown (clickAt (ed(), 625, 412));
    // takeResetRequest both reads and clears the request, so the next check sees only the click at
    // the far corner 827, 451.
    EXPECT_TRUE (processor.getMeters().takeResetRequest());
    ed().mouseDown (clickAt (ed(), 827, 451));
    EXPECT_TRUE (processor.getMeters().isResetRequested());
}

TEST_F (EditorMouse, ClickOnTheMetersResetsTheirHoldsToTheBars)
{
    setMeters (-20.0f, -3.0f);
    // 500, 300 lies on the limiter graph, not on the meters, so the holds stay at -3.
    ed().mouseDown (clickAt (ed(), 500, 300));
    expectHolds (-3.0f);

    // 700, 200 falls inside the meter area (682, 74, 138, 332), so every hold drops to its bar,
    // and no loudness reset is asked for.
    ed().mouseDown (clickAt (ed(), 700, 200));
    expectHolds (-20.0f);
    EXPECT_FALSE (processor.getMeters().isResetRequested());
}

TEST_F (EditorMouse, CompactMetersResetToo)
{
    Probe::clickCompact (ed());
    setMeters (2.0f, 6.0f);
    // 40, 84 is the top-left corner of the compact meter area.
    ed().mouseDown (clickAt (ed(), 40, 84));
    expectHolds (2.0f);

    // The compact loudness readouts fill (306, 64, 122, 126).
    ed().mouseDown (clickAt (ed(), 320, 180));
    EXPECT_TRUE (processor.getMeters().isResetRequested());
}
