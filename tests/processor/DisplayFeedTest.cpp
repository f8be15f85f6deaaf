/*
 * Tests the meter feed the processor publishes for its display. This covers the history ring of
 * MeterFeed::historySize points, advanced once per 10 ms tick, and snapshot versus take, where
 * only take clears peaks and holds. It also covers which blocks are counted, the served reset
 * request, the band gain-reduction holds and the levels each history point records at each stage.
 * Each test builds its own processor, prepares it, feeds signals through the runner helpers and
 * then reads getMeters().
 */
#include "processor/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

using orvo::test::runSilence;
using orvo::test::setParameter;

namespace
{
// Counts the slots moved in the ring modulo its size, so a wrap still counts forward: with 500
// slots, from 498 to 3 is (3 - 498 + 500) % 500 = 5.
int historyAdvance (int before, int after)
{
    return (after - before + orvo::MeterFeed::historySize) % orvo::MeterFeed::historySize;
}
} // namespace

// A tick is 10 ms of samples. The block sizes run from 1 sample to 4096, which spans several
// ticks, so the tick count must carry its remainder across block boundaries whatever their size.
TEST (DisplayFeed, OneHistoryPointPerTenMillisecondsAtAnyBlockSize)
{
    struct Case
    {
        double rate;
        int tick;
    };
    for (auto [rate, tick] : { Case{ 48000.0, 480 }, Case{ 44100.0, 441 } })
        for (int block : { 1, 7, 64, 441, 480, 512, 1000, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
            OrvoAudioProcessor processor;
            processor.prepareToPlay (rate, block);

            // 37 whole ticks and a part of the 38th.
            const int length = 37 * tick + tick / 2;
            const int before = processor.getMeters().snapshot().historyIndex;
            const auto signal = orvo::test::sine (1000.0, rate, length, 0.1f);
            orvo::test::run (processor, signal, signal, block);
            EXPECT_EQ (historyAdvance (before, processor.getMeters().snapshot().historyIndex), 37);

            // Silence of tick - tick / 2 samples completes the 38th tick. At 44.1 kHz that is 441
            // - 220 = 221 samples, bringing the total to exactly 38 × 441.
            orvo::test::run (processor,
                             std::vector<float> ((size_t) (tick - tick / 2)),
                             std::vector<float> ((size_t) (tick - tick / 2)),
                             block);
            EXPECT_EQ (historyAdvance (before, processor.getMeters().snapshot().historyIndex), 38);
        }
}

// Shows the ring has 500 slots: index 499 is followed by 0.
TEST (DisplayFeed, HistoryIndexWrapsAfterFiveHundredPoints)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    ASSERT_EQ (processor.getMeters().snapshot().historyIndex, 0);

    // Each call is one 480-sample tick at 48 kHz, so 499 calls leave the index at 499.
    for (int i = 0; i < 499; ++i)
        runSilence (processor, 480);
    EXPECT_EQ (processor.getMeters().snapshot().historyIndex, 499);

    // A loud tick lands in slot 499, the next one in slot 0.
    const auto loud = orvo::test::constant (480, 0.5f);
    orvo::test::run (processor, loud, loud, 480);
    EXPECT_EQ (processor.getMeters().snapshot().historyIndex, 0);
    // A DC level of 0.5 reads about -6.02 dB. The test expects the default settings to leave it
    // unchanged both at the clipper input and at the limiter input.
    EXPECT_NEAR (processor.getMeters().historyPoint ((int) (499)).clipInDb, 20.0f * std::log10 (0.5f), 0.01f);
    EXPECT_NEAR (processor.getMeters().historyPoint ((int) (499)).limitInDb, 20.0f * std::log10 (0.5f), 0.01f);

    runSilence (processor, 480);
    EXPECT_EQ (processor.getMeters().snapshot().historyIndex, 1);
    // A silent tick records the -120 dB floor rather than minus infinity.
    EXPECT_EQ (processor.getMeters().historyPoint ((int) (0)).clipInDb, -120.0f);
}

// No prepareToPlay is called. An unprepared instance must already show floor levels, zero gain
// reduction and -100 LUFS.
TEST (DisplayFeed, FreshInstanceShowsFlatLines)
{
    OrvoAudioProcessor processor;
    for (int i = 0; i < orvo::MeterFeed::historySize; ++i)
    {
        EXPECT_EQ (processor.getMeters().historyPoint (i).clipInDb, -120.0f);
        EXPECT_EQ (processor.getMeters().historyPoint (i).clipOutDb, -120.0f);
        EXPECT_EQ (processor.getMeters().historyPoint (i).limitInDb, -120.0f);
        EXPECT_EQ (processor.getMeters().historyPoint (i).outDb, -120.0f);
        EXPECT_EQ (processor.getMeters().historyPoint (i).limitGrDb, 0.0f);
    }
    EXPECT_EQ (processor.getMeters().snapshot().integratedLufs, -100.0f);
    EXPECT_EQ (processor.getMeters().snapshot().outPeakMaxDb, -120.0f);
}

// Sines of 0.5 and 0.25 at 100 Hz last 100 ms. The quarter-cycle sample lands exactly on the
// crest, so the input peaks match the amplitudes.
TEST (DisplayFeed, PeaksAndHoldsAreTakenExactlyOnce)
{
    OrvoAudioProcessor processor;
    setParameter (processor, ParamIds::threshold, -12.0f); // drive hard into the limiters
    processor.prepareToPlay (48000.0, 512);

    const auto left = orvo::test::sine (100.0, 48000.0, 4800, 0.5f);
    const auto right = orvo::test::sine (100.0, 48000.0, 4800, 0.25f);
    orvo::test::run (processor, left, right, 512);

    // A snapshot leaves them for the next reader; a take takes them.
    const auto seen = processor.getMeters().snapshot();
    // Both reads must see the same values, which shows that snapshot leaves the peaks and holds in
    // place.
    const auto taken = processor.getMeters().take();
    for (const auto& m : { seen, taken })
    {
        EXPECT_NEAR (m.inPeakL, 0.5f, 1.0e-3f);
        EXPECT_NEAR (m.inPeakR, 0.25f, 1.0e-3f);
        EXPECT_GT (m.outPeakL, 0.0f);
        EXPECT_GT (m.outPeakR, 0.0f);
        // A hold below -1 dB shows the limiters really reduced gain.
        EXPECT_LT (m.limitGrHold, -1.0f);
    }

    // The previous take cleared everything, and no audio has run since.
    const auto again = processor.getMeters().take();
    for (float value : { again.inPeakL, again.inPeakR, again.outPeakL, again.outPeakR, again.limitGrHold })
        EXPECT_EQ (value, 0.0f);

    // Silence in, but the limiters still release what they held: the output
    // carries the delayed tail and the holds fill again, the input does not.
    runSilence (processor, 512);
    const auto tail = processor.getMeters().take();
    EXPECT_EQ (tail.inPeakL, 0.0f);
    EXPECT_GT (tail.outPeakL, 0.0f);
}

// A zero-length stereo buffer counts as a processed block, but a buffer with no channels is
// ignored.
TEST (DisplayFeed, BlocksWithoutSamplesCountButBlocksWithoutChannelsDoNot)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.getMeters().snapshot().blocksProcessed, 1);

    juce::AudioBuffer<float> noChannels (0, 64);
    processor.processBlock (noChannels, midi);
    EXPECT_EQ (processor.getMeters().snapshot().blocksProcessed, 1);

    runSilence (processor, 64);
    EXPECT_EQ (processor.getMeters().snapshot().blocksProcessed, 2);
}

// One second of a 0.3 sine at 48 kHz gives integrated loudness and a highest peak for the reset to
// clear.
TEST (DisplayFeed, ResetRequestClearsLoudnessAndHighestPeakOnce)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 480);
    const auto tone = orvo::test::sine (1000.0, 48000.0, 48000, 0.3f);
    orvo::test::run (processor, tone, tone, 480);
    ASSERT_GT (processor.getMeters().snapshot().integratedLufs, -30.0f);
    ASSERT_GT (processor.getMeters().snapshot().outPeakMaxDb, -20.0f);

    processor.getMeters().requestReset();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // The request is served by the next processBlock call, even when the buffer has no samples,
    // and the flag is then cleared.
    processor.processBlock (empty, midi);

    EXPECT_FALSE (processor.getMeters().isResetRequested());
    EXPECT_EQ (processor.getMeters().snapshot().momentaryLufs, -100.0f);
    EXPECT_EQ (processor.getMeters().snapshot().shortTermLufs, -100.0f);
    EXPECT_EQ (processor.getMeters().snapshot().integratedLufs, -100.0f);
    EXPECT_EQ (processor.getMeters().snapshot().outPeakMaxDb, -120.0f);

    // Values return with the fourth 100 ms block.
    const int almostFour = 4 * 4800 - 480;
    const std::vector<float> first (tone.begin(), tone.begin() + almostFour);
    const std::vector<float> last (tone.begin() + almostFour, tone.begin() + almostFour + 480);
    orvo::test::run (processor, first, first, 480);
    EXPECT_EQ (processor.getMeters().snapshot().momentaryLufs, -100.0f);
    orvo::test::run (processor, last, last, 480);
    EXPECT_GT (processor.getMeters().snapshot().momentaryLufs, -30.0f);
    EXPECT_GT (processor.getMeters().snapshot().shortTermLufs, -30.0f);
    EXPECT_GT (processor.getMeters().snapshot().integratedLufs, -30.0f);
}

TEST (DisplayFeed, BandHoldsShowTheSplitOnlyWhileSplitBassIsOn)
{
    // A 55 Hz tone at 0.9 plus a 3 kHz tone at 0.1, so almost all the energy lies in the bass
    // band.
    auto bassHeavy = [] (int length)
    {
        auto low = orvo::test::sine (55.0, 48000.0, length, 0.9f);
        const auto high = orvo::test::sine (3000.0, 48000.0, length, 0.1f);
        for (size_t i = 0; i < low.size(); ++i)
            low[i] += high[i];
        return low;
    };

    for (bool split : { false, true })
    {
        SCOPED_TRACE (split ? "split on" : "split off");
        OrvoAudioProcessor processor;
        setParameter (processor, ParamIds::split, split ? 1.0f : 0.0f);
        // Full bass setting and a -9 dB threshold push the combined limiters well past 3 dB of
        // reduction in both cases.
        setParameter (processor, ParamIds::bass, 100.0f);
        setParameter (processor, ParamIds::threshold, -9.0f);
        processor.prepareToPlay (48000.0, 480);
        const auto in = bassHeavy (24000);
        orvo::test::run (processor, in, in, 480);

        const auto meters = processor.getMeters().take();
        const float bass = meters.bassGrHold;
        const float rest = meters.restGrHold;
        EXPECT_LT (meters.limitGrHold, -3.0f);
        if (split)
        {
            EXPECT_LT (rest, bass); // the rest is turned down further
            EXPECT_LT (bass, 0.0f);
        }
        else
        {
            // With split off, the band holds stay at zero even though the overall hold shows heavy
            // limiting.
            EXPECT_EQ (bass, 0.0f);
            EXPECT_EQ (rest, 0.0f);
        }
    }
}

TEST (DisplayFeed, HistoriesFollowTheGainStagingFromDriveToOutput)
{
    // A steady DC level, so that every stage's effect is a closed form: the
    // drive adds its dB, the clipper caps at 0 dBFS (hard) or bends above
    // 0.7 (soft: 0.7 + 0.3 tanh ((v - 0.7) / 0.3)), the match takes the drive
    // back off, the threshold adds minus its dB, and the limiters pass what
    // is under 0.994 of the ceiling and hold the rest there. What they take
    // off is the difference between their output and their input.
    struct Case
    {
        float level, driveDb;
        bool match, hard;
        float thresholdDb, ceilingDb;
    };
    const Case cases[] = {
        { 0.1f, 6.0f, true, false, 0.0f, -1.0f },   // drive and match cancel
        { 0.1f, 6.0f, false, false, 0.0f, -1.0f },  // no match: the drive stays
        { 0.1f, 6.0f, true, false, -10.0f, -1.0f }, // threshold adds 10 dB
        { 0.5f, 12.0f, true, true, 0.0f, -1.0f },   // hard clip at 0 dBFS
        { 0.5f, 12.0f, false, true, 0.0f, -1.0f },  // ... into the limiters
        { 0.3f, 9.0f, true, false, -6.0f, -1.0f },  // soft clip on the shoulder
        { 0.2f, 0.0f, true, false, -12.0f, -3.0f }, // clipper off, limited
    };
    auto db = [] (double v) { return 20.0 * std::log10 (v); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.level << " in, drive " << c.driveDb << ", match " << c.match << ", hard "
                                         << c.hard << ", threshold " << c.thresholdDb << ", ceiling " << c.ceilingDb);
        OrvoAudioProcessor processor;
        setParameter (processor, ParamIds::clipDrive, c.driveDb);
        setParameter (processor, ParamIds::match, c.match ? 1.0f : 0.0f);
        setParameter (processor, ParamIds::clipMode, c.hard ? 1.0f : 0.0f);
        setParameter (processor, ParamIds::threshold, c.thresholdDb);
        setParameter (processor, ParamIds::ceiling, c.ceilingDb);
        processor.prepareToPlay (48000.0, 480);
        const auto dc = orvo::test::constant (24000, c.level);
        orvo::test::run (processor, dc, dc, 480);

        // The most recently written slot is the one before historyIndex, wrapping from 0 to
        // historySize - 1.
        const auto last = (size_t) ((processor.getMeters().snapshot().historyIndex + orvo::MeterFeed::historySize - 1)
                                    % orvo::MeterFeed::historySize);
        // Worked case: 0.3 with 9 dB of drive gives 0.845. That exceeds 0.7, so soft clipping
        // gives 0.7 + 0.3 tanh (0.483) ≈ 0.835, or -1.57 dB. Match takes off 9 dB and the -6 dB
        // threshold adds 6 dB, so limitIn ≈ -4.57 dB. That is below held = -1 + 20 log10 (0.994) ≈
        // -1.05 dB, so the output should equal limitIn.
        const double driven = c.level * std::pow (10.0, c.driveDb / 20.0);
        const double clipped = c.hard         ? std::min (driven, 1.0)
                               : driven > 0.7 ? 0.7 + 0.3 * std::tanh ((driven - 0.7) / 0.3)
                                              : driven;
        const double limitIn = db (clipped) - (c.match ? c.driveDb : 0.0) - c.thresholdDb;
        const double held = c.ceilingDb + db (0.994);
        const double out = processor.getMeters().historyPoint ((int) (last)).outDb;

        EXPECT_NEAR (processor.getMeters().historyPoint ((int) (last)).clipInDb, db (driven), 0.01);
        EXPECT_NEAR (processor.getMeters().historyPoint ((int) (last)).clipOutDb, db (clipped), 0.01);
        EXPECT_NEAR (processor.getMeters().historyPoint ((int) (last)).limitInDb, limitIn, 0.01);
        // In the hard-clip case without match, 0.5 driven by 12 dB clips to 0 dB, so limitIn is 0
        // dB, above held, and the output is held near -1.05 dB.
        if (limitIn < held)
        {
            EXPECT_NEAR (out, limitIn, 0.01);
        }
        else
        {
            // Held at the ceiling; the slow shaping gain may take a little more.
            EXPECT_LE (out, held + 0.001);
            EXPECT_GE (out, held - 0.05);
        }
        // Reduction is the output level minus the limiter input level, so it is zero when nothing
        // is limited and negative otherwise.
        EXPECT_NEAR (processor.getMeters().historyPoint ((int) (last)).limitGrDb, out - limitIn, 0.01);
    }
}
