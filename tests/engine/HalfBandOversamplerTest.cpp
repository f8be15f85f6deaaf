#include "engine/HalfBandOversampler.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
struct StageDesign
{
    float transitionUp, stopUp, transitionDown, stopDown;
};

// The clipper's two stages and a second, different pair.
const StageDesign clipperStages[] = { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.1f, -80.0f, 0.12f, -65.0f } };
const StageDesign otherStages[] = { { 0.08f, -70.0f, 0.1f, -60.0f }, { 0.15f, -60.0f, 0.2f, -50.0f } };

// Runs noise through both oversamplers in blocks of varying size, clipping the
// oversampled signal in between, and requires identical samples throughout.
void expectIdenticalToTheFramework (const StageDesign (&design)[2], orvo::HalfBandOversampler::Kernels kernels)
{
    constexpr int maxBlock = 1024;
    juce::dsp::Oversampling<float> reference (2);
    orvo::HalfBandOversampler fast (2);
    for (const auto& s : design)
    {
        reference.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                        s.transitionUp,
                                        s.stopUp,
                                        s.transitionDown,
                                        s.stopDown);
        fast.addOversamplingStage (s.transitionUp, s.stopUp, s.transitionDown, s.stopDown);
    }
    reference.setUsingIntegerLatency (true);
    reference.initProcessing (maxBlock);
    fast.initProcessing (maxBlock);
    fast.useKernels (kernels);
    ASSERT_EQ (fast.getLatencyInSamples(), reference.getLatencyInSamples());
    ASSERT_EQ (fast.getOversamplingFactor(), 4);

    const auto left = orvo::test::noise (20000, 1.5f, 11);
    const auto right = orvo::test::noise (20000, 1.5f, 12);
    const int sizes[] = { 1, 7, 64, 512, 333, 1024, 2, 9 };

    int position = 0;
    for (int b = 0; position < 18000; ++b)
    {
        const int n = sizes[b % 8];
        std::vector<float> a0 (left.begin() + position, left.begin() + position + n);
        std::vector<float> a1 (right.begin() + position, right.begin() + position + n);
        auto b0 = a0, b1 = a1;
        position += n;

        float* refChannels[] = { a0.data(), a1.data() };
        float* fastChannels[] = { b0.data(), b1.data() };
        juce::dsp::AudioBlock<float> refBlock (refChannels, 2, (size_t) n);
        juce::dsp::AudioBlock<float> fastBlock (fastChannels, 2, (size_t) n);

        auto refUp = reference.processSamplesUp (refBlock);
        auto fastUp = fast.processSamplesUp (fastBlock);
        ASSERT_EQ (refUp.getNumSamples(), fastUp.getNumSamples());
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < refUp.getNumSamples(); ++i)
            {
                ASSERT_EQ (refUp.getSample ((int) c, (int) i), fastUp.getSample ((int) c, (int) i))
                    << "up, block " << b << " channel " << c << " sample " << i;
                const float clipped = juce::jlimit (-1.0f, 1.0f, refUp.getSample ((int) c, (int) i));
                refUp.setSample ((int) c, (int) i, clipped);
                fastUp.setSample ((int) c, (int) i, clipped);
            }

        reference.processSamplesDown (refBlock);
        fast.processSamplesDown (fastBlock);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (a0[(size_t) i], b0[(size_t) i]) << "down, block " << b << " sample " << i;
            ASSERT_EQ (a1[(size_t) i], b1[(size_t) i]) << "down, block " << b << " sample " << i;
        }
    }
}
} // namespace

TEST (HalfBandOversampler, MatchesTheFrameworkSampleForSampleAtEveryVectorWidth)
{
    using Kernels = orvo::HalfBandOversampler::Kernels;
    for (auto kernels : { Kernels::baseline, Kernels::wide, Kernels::widest })
    {
        if (kernels > orvo::HalfBandOversampler::widestKernels())
            continue; // this processor lacks them
        SCOPED_TRACE ((int) kernels);
        expectIdenticalToTheFramework (clipperStages, kernels);
        expectIdenticalToTheFramework (otherStages, kernels);
    }
}

TEST (HalfBandOversampler, ResetStartsFromSilenceLikeTheFramework)
{
    orvo::HalfBandOversampler fast (2);
    for (const auto& s : clipperStages)
        fast.addOversamplingStage (s.transitionUp, s.stopUp, s.transitionDown, s.stopDown);
    fast.initProcessing (256);

    auto run = [&] (std::vector<float> in)
    {
        auto copy = in;
        float* ch[] = { in.data(), copy.data() };
        juce::dsp::AudioBlock<float> block (ch, 2, in.size());
        fast.processSamplesUp (block);
        fast.processSamplesDown (block);
        return in;
    };

    const auto burst = orvo::test::noise (256, 1.0f, 3);
    const auto first = run (burst);
    run (orvo::test::noise (256, 1.0f, 4));
    fast.reset();
    EXPECT_EQ (run (burst), first);
}
