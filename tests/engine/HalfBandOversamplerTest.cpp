/*
 * Checks that orvo::HalfBandOversampler reproduces juce::dsp::Oversampling exactly, sample for
 * sample. Each comparison gives both the same two equiripple half-band stages, for a total factor
 * of 4. It then pushes seeded noise through in blocks of varying size and clips the upsampled
 * signal the same way in both. Finally it downsamples and requires equal results. This runs for
 * every kernel width the processor reports, in mono and stereo, and a second test checks that
 * reset() clears all filter state.
 */
#include "engine/HalfBandOversampler.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
struct StageDesign
{
    // Transition width and stopband attenuation in dB for the up and the down filter, passed in
    // this order to both oversamplers.
    float transitionUp, stopUp, transitionDown, stopDown;
};

// The clipper's two stages (a fractional delay through the all-pass) and a
// second, different pair (whole latency: no all-pass).
const StageDesign clipperStages[] = { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.1f, -80.0f, 0.12f, -65.0f } };
const StageDesign otherStages[] = { { 0.08f, -70.0f, 0.1f, -60.0f }, { 0.15f, -60.0f, 0.2f, -50.0f } };

// Runs noise through both oversamplers in blocks of varying size, clipping the
// oversampled signal in between, and requires identical samples throughout.
void expectIdenticalToTheFramework (const StageDesign (&design)[2],
                                    orvo::HalfBandOversampler::Kernels kernels,
                                    int numChannels)
{
    constexpr int maxBlock = 1024;
    juce::dsp::Oversampling<float> reference ((size_t) numChannels);
    orvo::HalfBandOversampler fast (numChannels);
    for (const auto& s : design)
    {
        reference.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                        s.transitionUp,
                                        s.stopUp,
                                        s.transitionDown,
                                        s.stopDown);
        fast.addOversamplingStage (s.transitionUp, s.stopUp, s.transitionDown, s.stopDown);
    }
    // Both oversamplers must report the same latency, which the assertion below requires before
    // any samples are compared.
    reference.setUsingIntegerLatency (true);
    reference.initProcessing (maxBlock);
    fast.initProcessing (maxBlock);
    fast.useKernels (kernels);
    ASSERT_EQ (fast.getLatencyInSamples(), reference.getLatencyInSamples());
    // Two stages of 2x each give 4.
    ASSERT_EQ (fast.getOversamplingFactor(), 4);

    std::vector<std::vector<float>> sources;
    for (int c = 0; c < numChannels; ++c)
        sources.push_back (orvo::test::noise (20000, 1.5f, 11 + (std::uint32_t) c));
    // Sizes from 1 up to maxBlock test the state carried across block boundaries. One cycle of
    // sizes sums to 1952. The loop stops once the position reaches 18000, and the last block can
    // add at most 1024, which stays inside the 20000-sample sources.
    const int sizes[] = { 1, 7, 64, 512, 333, 1024, 2, 9 };

    int position = 0;
    for (int b = 0; position < 18000; ++b)
    {
        const int n = sizes[b % 8];
        std::vector<std::vector<float>> refData, fastData;
        for (const auto& source : sources)
            refData.emplace_back (source.begin() + position, source.begin() + position + n);
        fastData = refData;
        position += n;

        std::vector<float*> refChannels, fastChannels;
        for (int c = 0; c < numChannels; ++c)
        {
            refChannels.push_back (refData[(size_t) c].data());
            fastChannels.push_back (fastData[(size_t) c].data());
        }
        juce::dsp::AudioBlock<float> refBlock (refChannels.data(), (size_t) numChannels, (size_t) n);
        juce::dsp::AudioBlock<float> fastBlock (fastChannels.data(), (size_t) numChannels, (size_t) n);

        auto refUp = reference.processSamplesUp (refBlock);
        auto fastUp = fast.processSamplesUp (fastBlock);
        ASSERT_EQ (refUp.getNumSamples(), fastUp.getNumSamples());
        for (int c = 0; c < numChannels; ++c)
            for (size_t i = 0; i < refUp.getNumSamples(); ++i)
            {
                ASSERT_EQ (refUp.getSample (c, (int) i), fastUp.getSample (c, (int) i))
                    << "up, block " << b << " channel " << c << " sample " << i;
                // The clipped value is taken from the reference and written into both, so a
                // mismatch found on the way down can only come from the down filters.
                const float clipped = juce::jlimit (-1.0f, 1.0f, refUp.getSample (c, (int) i));
                refUp.setSample (c, (int) i, clipped);
                fastUp.setSample (c, (int) i, clipped);
            }

        reference.processSamplesDown (refBlock);
        fast.processSamplesDown (fastBlock);
        ASSERT_EQ (refData, fastData) << "down, block " << b;
    }
}
} // namespace

TEST (HalfBandOversampler, MatchesTheFrameworkSampleForSampleAtEveryVectorWidth)
{
    using Kernels = orvo::HalfBandOversampler::Kernels;
    for (auto kernels : { Kernels::baseline, Kernels::wide, Kernels::widest })
    {
        // Kernel widths are compared by enum order, and any width beyond what widestKernels()
        // reports is skipped.
        if (kernels > orvo::HalfBandOversampler::widestKernels())
            continue; // this processor lacks them
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << "kernels " << (int) kernels << ", channels " << channels);
            expectIdenticalToTheFramework (clipperStages, kernels, channels);
            expectIdenticalToTheFramework (otherStages, kernels, channels);
        }
    }
}

TEST (HalfBandOversampler, ResetStartsFromSilenceLikeTheFramework)
{
    orvo::HalfBandOversampler fast (2);
    for (const auto& s : clipperStages)
        fast.addOversamplingStage (s.transitionUp, s.stopUp, s.transitionDown, s.stopDown);
    fast.initProcessing (256);

    // Takes the input by value and processes it in place as the left channel, with a copy as the
    // right. It runs up then down and returns the processed left channel.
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
    // After the reset, the same burst must give the same output as on the first run. If any state
    // from the second run survived the reset, the outputs would differ.
    fast.reset();
    EXPECT_EQ (run (burst), first);
}
