/*
 * Checks that a render through the hosted plug-in with neutral settings puts an impulse out at the
 * very sample it went in, and keeps the input's length, at two rates and four host block sizes.
 * The plug-in is loaded once per suite into a static pointer that all eight cases share. Each case
 * applies its settings, fills two channels with the same impulse, renders to memory, then finds
 * each channel's loudest sample.
 */
#include "ToolHarness.h"

#include "processor/PluginProcessor.h"
#include "support/Signals.h"
#include "tools/render/delivery/Renderer.h"
#include "tools/render/hosting/PluginSettings.h"

namespace
{
using namespace orvo::test;

constexpr int length = 6000;
constexpr int impulseAt = 3000;
constexpr float impulseLevel = 0.25f; // -12 dBFS, well under the -1 dB ceiling

struct AlignmentCase
{
    double rate;
    int block;
};

class RenderAlignment : public ::testing::TestWithParam<AlignmentCase>
{
protected:
    static void SetUpTestSuite()
    {
        juce::String error;
        // release() hands ownership to the static raw pointer, which TearDownTestSuite deletes, so
        // one load serves every case.
        hosted = render::HostedPlugin::load (testBundle, error).release();
        ASSERT_NE (hosted, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        delete hosted;
        hosted = nullptr;
    }

    static render::HostedPlugin* hosted;
};

render::HostedPlugin* RenderAlignment::hosted = nullptr;
} // namespace

// With the plug-in neutral, an impulse comes out where it went in, whatever
// the host's block size, and the output is as long as the input.
TEST_P (RenderAlignment, ImpulseComesOutAtItsOwnSample)
{
    // A failed ASSERT in SetUpTestSuite only leaves that function, so each case checks the pointer
    // again and stops here if the load failed.
    ASSERT_NE (hosted, nullptr);
    const auto [rate, block] = GetParam();

    render::PluginSettings settings;
    juce::String error;
    // The four assignments are applied in order, and the first one that is rejected ends the test
    // with its error.
    for (const auto* assignment : { "threshold=0", "clipdrive=0", "bite=0", "ceiling=-1" })
        ASSERT_TRUE (settings.apply (assignment, error)) << error;

    render::AudioData input;
    input.sampleRate = rate;
    input.samples.setSize (2, length);
    const auto pulse = impulse (length, impulseAt, impulseLevel);
    for (int ch = 0; ch < 2; ++ch)
        input.samples.copyFrom (ch, 0, pulse.data(), length);

    render::RenderJob job;
    job.blockSize = block;
    job.state = settings.state();
    render::RenderResult result;
    render::AudioData output;
    ASSERT_TRUE (render::renderToMemory (*hosted, job, input, output, result, error)) << error;

    ASSERT_EQ (output.samples.getNumSamples(), length);
    ASSERT_EQ (output.samples.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        const auto* out = output.samples.getReadPointer (ch);
        // Comparing absolute values finds the peak even if its sign flipped, and any delay shows
        // as an index away from 3000, printed beside the reported latency.
        const auto loudest =
            std::max_element (out, out + length, [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (loudest - out, impulseAt) << "latency " << result.latency;
        // The tolerance is 0.1 × 0.25 = 0.025, so the peak must lie between 0.225 and 0.275.
        EXPECT_NEAR (out[impulseAt], impulseLevel, 0.1f * impulseLevel);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks,
                          RenderAlignment,
                          ::testing::Values (AlignmentCase{ 44100.0, 1 },
                                             AlignmentCase{ 44100.0, 64 },
                                             AlignmentCase{ 44100.0, 512 },
                                             AlignmentCase{ 44100.0, 4096 },
                                             AlignmentCase{ 96000.0, 1 },
                                             AlignmentCase{ 96000.0, 64 },
                                             AlignmentCase{ 96000.0, 512 },
                                             AlignmentCase{ 96000.0, 4096 }),
                          [] (const auto& testInfo)
                          {
                              // Casting the rate to int gives names such as "44100Hz_block64":
                              // digits and an underscore, which gtest accepts in a parameter name.
                              return juce::String ((int) testInfo.param.rate).toStdString() + "Hz_block"
                                     + std::to_string (testInfo.param.block);
                          });
