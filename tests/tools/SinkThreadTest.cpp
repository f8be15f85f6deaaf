/*
 * Checks that the render stages which move audio on other threads give the same result as they
 * would in line. A SinkThread must pass every sample to its sink in order and return that sink's
 * error. A LoudnessMeter, and a PluginPool pass, must read the same whether their peak or meters
 * run apart or together. A failed pool pass must stop the other passes. The helpers build two
 * channels of seeded music-like signal, feed any sink in uneven blocks, and provide a sink that
 * always fails.
 */
#include "tools/render/io/SinkThread.h"
#include "support/Signals.h"
#include "tools/render/delivery/PassPool.h"
#include "tools/render/measure/LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

namespace
{
using namespace orvo::test;

// Every signal here, and every figure compared, is at 48 kHz.
constexpr double rate = 48000.0;

juce::AudioBuffer<float> stereoMusic (int length)
{
    juce::AudioBuffer<float> audio (2, length);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Seeds 1 and 2 give the two channels different signals, so a swap of channels would show
        // in the comparisons.
        const auto x = musicLike (rate, length, 0.9f, (std::uint32_t) ch + 1);
        audio.copyFrom (ch, 0, x.data(), length);
    }
    return audio;
}

// Writes audio to a sink in blocks of uneven sizes, some larger than a chunk.
bool writeUnevenly (const juce::AudioBuffer<float>& audio, render::AudioSink& sink, juce::String& error)
{
    const int sizes[] = { 1, 511, 8192, 3, 20000, 4096 };
    // The sizes cycle and the last block is cut to what is left. For 100003 samples, three cycles
    // take 98409. The rest, 1594, goes out as 1, then 511, then 1082.
    for (int start = 0, i = 0; start < audio.getNumSamples(); ++i)
    {
        const auto n = std::min (sizes[i % 6], audio.getNumSamples() - start);
        // The buffer wraps the source's own channel pointers from start for n samples. The
        // const_cast is needed only because this constructor takes writable pointers.
        const juce::AudioBuffer<float> view (const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, n);
        if (! sink.write (view, error))
            return false;
        start += n;
    }
    return true;
}

// Stands for a sink whose disk is full: every write fails with the same message.
class FailingSink final : public render::AudioSink
{
public:
    bool write (const juce::AudioBuffer<float>&, juce::String& error) override
    {
        error = "disk full";
        return false;
    }
};
} // namespace

TEST (SinkThread, HandsOnEverySampleInOrderAndSaysWhenItsSinkFailed)
{
    const auto audio = stereoMusic (100003); // not a whole number of chunks
    render::MemorySink copy (rate);
    juce::String error;
    {
        // The inner scope ends the SinkThread before copy is inspected.
        render::SinkThread thread (copy, 2);
        ASSERT_TRUE (writeUnevenly (audio, thread, error)) << error;
        ASSERT_TRUE (thread.finish (error)) << error;
    }
    ASSERT_EQ (copy.audio.samples.getNumSamples(), audio.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ (copy.audio.samples.getSample (ch, i), audio.getSample (ch, i)) << ch << ", " << i;

    // A sink that fails: its error comes back, and the writer is never left waiting.
    FailingSink failing;
    render::SinkThread thread (failing, 2);
    error = {};
    // The failure may show at a write or only at finish, so the test asks only that one of them
    // fails and that the sink's message comes through.
    const auto written = writeUnevenly (audio, thread, error);
    const auto finished = thread.finish (error);
    EXPECT_FALSE (written && finished);
    EXPECT_EQ (error, "disk full");
}

TEST (LoudnessMeter, ReadsTheSameWithItsTruePeakOnAThreadOfItsOwn)
{
    const auto audio = stereoMusic ((int) rate * 3);
    render::LoudnessMeasurement together, apart;
    juce::String error;
    // The same audio is measured once in line and once with peaks apart, into together and apart.
    for (const auto peaksApart : { false, true })
    {
        render::LoudnessMeter meter;
        ASSERT_TRUE (meter.prepare (2, rate, error, peaksApart)) << error;
        ASSERT_TRUE (writeUnevenly (audio, meter, error)) << error;
        ASSERT_TRUE (meter.finish (error)) << error;
        (peaksApart ? apart : together) = meter.measurement();
    }
    // Exact equality, not a tolerance: moving the true peak to another thread must not change any
    // figure.
    EXPECT_EQ (apart.integratedLufs, together.integratedLufs);
    EXPECT_EQ (apart.loudnessRangeLu, together.loudnessRangeLu);
    EXPECT_EQ (apart.samplePeakDb, together.samplePeakDb);
    EXPECT_EQ (apart.truePeakDb, together.truePeakDb);
    EXPECT_GT (apart.truePeakDb[0], apart.samplePeakDb[0] - 0.01); // really measured
}

TEST (PluginPool, AnEstimateReadsTheSameWithItsMetersApart)
{
    juce::String error;
    auto pool = render::PluginPool::load (juce::File (ORVO_TEST_BUNDLE), 1, error);
    ASSERT_NE (pool, nullptr) << error;
    render::AudioData input{ stereoMusic ((int) rate * 4), rate };
    const auto track = render::trackInMemory ("music", input);

    // The two tasks differ only in metersApart, so any difference in loudness or peak comes from
    // that setting.
    render::PassTask together, apart;
    for (auto* task : { &together, &apart })
    {
        task->track = &track;
        task->length = track.length;
        task->state = pool->first().getPluginState();
        task->inputGain = 4.0f; // driven, so the plug-in limits
        task->measurePeaks = true;
        task->metersApart = task == &apart;
    }
    // Both tasks go to one run call, so they render the same track with the same state.
    ASSERT_TRUE (pool->run ({ &together, &apart }, {}, error)) << error;

    const auto lufs = [] (render::PassTask& t)
    {
        double value = 0.0;
        // Integrated loudness is read straight from each task's libebur128 state rather than from
        // a report.
        ebur128_loudness_global (t.loudness.state(), &value);
        return value;
    };
    EXPECT_EQ (lufs (apart), lufs (together));
    EXPECT_EQ (apart.ownPeak.peakDb(), together.ownPeak.peakDb());
    EXPECT_GT (apart.ownPeak.peakDb(), -6.0); // really measured
}

// One failed pass fails the run: no task starts after it, and the ones
// running stop early rather than render to the end for nothing.
TEST (PluginPool, AFailedPassStopsTheOthers)
{
    juce::String error;
    auto pool = render::PluginPool::load (juce::File (ORVO_TEST_BUNDLE), 2, error);
    ASSERT_NE (pool, nullptr) << error;
    // Sixty seconds make a whole pass long enough that a pass stopping early is plain in its block
    // count.
    render::AudioData input{ stereoMusic ((int) rate * 60), rate };
    const auto track = render::trackInMemory ("music", input);

    // Five tasks on a pool loaded with 2, so three are still waiting when the first fails.
    std::vector<render::PassTask> tasks (5);
    std::atomic<int> started{ 0 };
    std::vector<std::atomic<int>> blocks (tasks.size());
    std::vector<render::PassTask*> list;
    for (size_t i = 0; i < tasks.size(); ++i)
    {
        auto& task = tasks[i];
        task.track = &track;
        task.length = track.length;
        task.state = pool->first().getPluginState();
        task.starting = [&started] { ++started; };
        task.afterBlock = [&blocks, i] { ++blocks[i]; };
        // Only the first task's output fails; the others write nowhere and would run to the end if
        // nothing stopped them.
        if (i == 0)
            task.output = [] (const juce::AudioBuffer<float>&, juce::String& e)
            {
                e = "the disk is full";
                return false;
            };
        list.push_back (&task);
    }
    EXPECT_FALSE (pool->run (list, {}, error));
    EXPECT_EQ (error, "the disk is full");
    // The two tasks started together are allowed; none of the remaining three may start.
    EXPECT_EQ (started.load(), 2) << "tasks were started after one had failed";
    const auto wholePass = (int) (track.length / tasks[1].blockSize);
    // Task 1 ran beside the failing one; it must stop before half of its blocks, 60 s × 48000
    // divided by its block size.
    EXPECT_LT (blocks[1].load(), wholePass / 2) << "the pass running beside the failed one went on";
}
