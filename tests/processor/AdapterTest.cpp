/*
 * Checks that the plug-in processor adds nothing beyond the bare Mastering engine: both must give
 * the same samples and the same latency. Each Case pairs parameter settings, applied through
 * setParameter, with the Controls written out by hand for the same settings. The helpers heavy,
 * everythingMoved and bypassed build those Controls, and held snaps values the way the parameter
 * stores them. Both paths render the same two signals in the same block size, and their left
 * channels are compared byte for byte with memcmp.
 */
#include "engine/Mastering.h"
#include "processor/ProcessorRunner.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One parameter id with the plain, not normalised, value handed to setParameter.
struct Setting
{
    const char* id;
    float value;
};

// One scenario. blockSize serves both as the prepared maximum and as the chunk size both paths
// process in.
struct Case
{
    const char* name;
    std::vector<Setting> parameters;
    orvo::Controls controls; // the same settings, written out by hand
    int blockSize;
};

// A value as the parameter holds it once set: snapped to its interval.
float held (const char* id, float value)
{
    // A fresh processor is built only to look up the parameter's range.
    OrvoAudioProcessor processor;
    const auto& parameter = *processor.parameters.getParameter (id);
    // The round trip through the 0..1 range applies the parameter's snapping, so the hand-written
    // control holds exactly the float the plug-in will read, not the literal in the test.
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
}

orvo::Controls heavy()
{
    orvo::Controls c;
    c.thresholdDb = held (ParamIds::threshold, -12.0f);
    c.clipDriveDb = held (ParamIds::clipDrive, 6.0f);
    c.bitePercent = 50.0f;
    c.split = true;
    c.bassPercent = 60.0f;
    c.limiter.mode = 2;
    return c;
}

orvo::Controls everythingMoved()
{
    orvo::Controls c;
    c.thresholdDb = held (ParamIds::threshold, -8.0f);
    c.clipDriveDb = held (ParamIds::clipDrive, 3.0f);
    c.clipType = orvo::ClipType::hard;
    c.match = false;
    c.limiter.autoRelease = false;
    c.limiter.attackMs = held (ParamIds::attack, 3.0f);
    c.limiter.releaseMs = held (ParamIds::release, 80.0f);
    c.limiter.lookaheadMs = held (ParamIds::lookahead, 1.0f);
    c.limiter.ceilingDb = held (ParamIds::ceiling, -0.3f);
    c.limiter.mode = 1;
    c.delta = true;
    return c;
}

orvo::Controls bypassed()
{
    orvo::Controls c;
    c.thresholdDb = held (ParamIds::threshold, -6.0f);
    c.bypass = true;
    return c;
}

// Renders through the engine in chunks of block samples, processing the copied vectors in place.
// The final chunk is shorter: 22050 samples in blocks of 64 are 344 full chunks and one of 34.
// Only the left channel is gathered.
std::vector<float> runEngine (orvo::Mastering& engine, std::vector<float> left, std::vector<float> right, int block)
{
    std::vector<float> out;
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        const auto n = (int) std::min ((size_t) block, left.size() - start);
        float* channels[] = { left.data() + start, right.data() + start };
        // The buffer points into the vectors' own memory, so processing writes straight back into
        // left and right.
        juce::AudioBuffer<float> buffer (channels, 2, n);
        engine.process (buffer, 2);
        out.insert (out.end(), left.data() + start, left.data() + start + n);
    }
    return out;
}
} // namespace

// The plug-in adds nothing to the sound: the engine alone, given controls
// written out by hand, makes the plug-in's samples bit for bit. This holds
// each parameter to the control it feeds.
TEST (Adapter, TheEngineAloneMakesThePlugInsSamples)
{
    // "defaults" sets no parameter and compares against default-built Controls. Block size 1000
    // leaves a last block of 50 samples out of 22050.
    const Case cases[] = {
        { "defaults", {}, {}, 512 },
        { "heavy",
          { { ParamIds::threshold, -12.0f },
            { ParamIds::clipDrive, 6.0f },
            { ParamIds::bite, 50.0f },
            { ParamIds::split, 1.0f },
            { ParamIds::bass, 60.0f },
            { ParamIds::mode, 2.0f } },
          heavy(),
          64 },
        { "everything moved",
          { { ParamIds::threshold, -8.0f },
            { ParamIds::clipDrive, 3.0f },
            { ParamIds::clipMode, 1.0f },
            { ParamIds::match, 0.0f },
            { ParamIds::autoRelease, 0.0f },
            { ParamIds::attack, 3.0f },
            { ParamIds::release, 80.0f },
            { ParamIds::lookahead, 1.0f },
            { ParamIds::ceiling, -0.3f },
            { ParamIds::mode, 1.0f },
            { ParamIds::delta, 1.0f } },
          everythingMoved(),
          1000 },
        { "bypassed", { { ParamIds::threshold, -6.0f }, { ParamIds::bypass, 1.0f } }, bypassed(), 480 },
    };

    constexpr double rate = 44100.0;
    // Different seeds give the two channels different material, half a second long at this rate.
    const auto left = orvo::test::musicLike (rate, 22050, 0.9f, 3);
    const auto right = orvo::test::musicLike (rate, 22050, 0.9f, 4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrvoAudioProcessor processor;
        for (const auto& s : c.parameters)
            orvo::test::setParameter (processor, s.id, s.value);
        processor.prepareToPlay (rate, c.blockSize);
        const auto plugIn = orvo::test::run (processor, left, right, c.blockSize);

        orvo::Mastering engine;
        engine.setControls (c.controls);
        engine.prepare (rate, c.blockSize);
        const auto alone = runEngine (engine, left, right, c.blockSize);

        // ASSERT stops the case before memcmp could read past the end of a shorter vector.
        ASSERT_EQ (plugIn[0].size(), alone.size());
        EXPECT_EQ (std::memcmp (plugIn[0].data(), alone.data(), alone.size() * sizeof (float)), 0);
        // Both paths must also report the same latency.
        EXPECT_EQ (processor.getLatencySamples(), engine.getLatency());
    }
}
