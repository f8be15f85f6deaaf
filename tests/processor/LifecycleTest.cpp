/*
 * Checks that an instance can be reused. After a second prepareToPlay, a prepare at another rate,
 * or reset, rendering must reproduce a freshly prepared instance bit for bit for every row of a
 * table of parameter settings. It also checks that reset allocates nothing and that zero,
 * negative, NaN or infinite sample rates behave exactly like defaultSampleRate. All rendering goes
 * through render, which builds a seeded stereo pair of music-like signals and runs them at 48 kHz
 * in 512-sample blocks.
 */
#include "processor/ProcessorRunner.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using orvo::test::setParameter;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using Output = std::vector<std::vector<float>>;
using Settings = std::vector<std::pair<const char*, float>>;

// The right channel uses seed + 100 so the channels differ; equal seeds must give equal signals
// for the exact comparisons below to hold.
Output render (OrvoAudioProcessor& p, std::uint32_t seed, int length)
{
    const auto left = orvo::test::musicLike (rate, length, 0.9f, seed);
    const auto right = orvo::test::musicLike (rate, length, 0.9f, seed + 100);
    return orvo::test::run (p, left, right, blockSize);
}

// Applied before prepareToPlay in every use below, so the fresh and reused instances are prepared
// with the same settings.
void apply (OrvoAudioProcessor& p, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        setParameter (p, id, value);
}
} // namespace

TEST (Lifecycle, PrepareOrResetAfterARenderRepeatsAFreshInstance)
{
    // Multi-pass jobs render many times in one instance: after prepareToPlay
    // or reset, every stage must start where a new instance starts.
    const Settings table[] = {
        {},
        { { ParamIds::bite, 60.0f } },
        { { ParamIds::clipDrive, 9.0f }, { ParamIds::clipMode, 1.0f } },
        { { ParamIds::clipDrive, 6.0f }, { ParamIds::match, 0.0f }, { ParamIds::bite, 100.0f } },
        { { ParamIds::threshold, -8.0f } },
        { { ParamIds::split, 1.0f }, { ParamIds::bass, 70.0f }, { ParamIds::threshold, -6.0f } },
        { { ParamIds::mode, 1.0f }, { ParamIds::threshold, -6.0f } },
        { { ParamIds::mode, 2.0f }, { ParamIds::ceiling, -3.0f }, { ParamIds::threshold, -6.0f } },
        { { ParamIds::autoRelease, 0.0f },
          { ParamIds::release, 40.0f },
          { ParamIds::attack, 1.0f },
          { ParamIds::lookahead, 0.7f },
          { ParamIds::threshold, -6.0f } },
        { { ParamIds::delta, 1.0f }, { ParamIds::threshold, -6.0f }, { ParamIds::bite, 30.0f } },
        { { ParamIds::bypass, 1.0f } },
    };

    // Each restart leaves the instance in a different state; the middle one renders at 96 kHz with
    // 256-sample blocks before returning, so any state sized for the other rate must be rebuilt.
    const std::pair<const char*, std::function<void (OrvoAudioProcessor&)>> restarts[] = {
        { "prepare again", [] (OrvoAudioProcessor& p) { p.prepareToPlay (rate, blockSize); } },
        { "prepare at another rate, then again",
          [] (OrvoAudioProcessor& p)
          {
              p.prepareToPlay (96000.0, 256);
              render (p, 7, 4800);
              p.prepareToPlay (rate, blockSize);
          } },
        { "reset", [] (OrvoAudioProcessor& p) { p.reset(); } },
    };

    for (size_t s = 0; s < std::size (table); ++s)
    {
        OrvoAudioProcessor fresh;
        apply (fresh, table[s]);
        fresh.prepareToPlay (rate, blockSize);
        // Seed 1 over 12000 samples is the reference pass that each reused instance must match.
        const auto expected = render (fresh, 1, 12000);

        for (const auto& [name, restart] : restarts)
        {
            SCOPED_TRACE (testing::Message() << "settings " << s << ", " << name);
            OrvoAudioProcessor reused;
            apply (reused, table[s]);
            reused.prepareToPlay (rate, blockSize);
            render (reused, 2, 6000); // a different first pass
            restart (reused);
            // Exact vector equality: any state left over from the seed-2 pass would change at
            // least one sample.
            EXPECT_EQ (render (reused, 1, 12000), expected);
        }
    }
}

TEST (Lifecycle, ResetAllocatesNothing)
{
    OrvoAudioProcessor p;
    setParameter (p, ParamIds::split, 1.0f);
    setParameter (p, ParamIds::clipDrive, 6.0f);
    p.prepareToPlay (rate, blockSize);
    render (p, 3, 4800);

    // Created only after prepare and a render, so the check is aimed at reset alone.
    orvo::test::AllocationCounter counter;
    p.reset();
    EXPECT_EQ (counter.count(), 0u);
}

TEST (Lifecycle, UnusableSampleRatesRunAsTheDefaultRate)
{
    // What an instance that was never prepared assumes: 48 kHz.
    auto renderWithBypassFade = [] (OrvoAudioProcessor& p)
    {
        // 9600 processed samples, then bypass on for 4800 more, so the rate-dependent fade length
        // is part of what must match.
        auto out = render (p, 5, 9600);
        setParameter (p, ParamIds::bypass, 1.0f);
        const auto faded = render (p, 6, 4800);
        for (size_t c = 0; c < out.size(); ++c)
            out[c].insert (out[c].end(), faded[c].begin(), faded[c].end());
        return out;
    };

    OrvoAudioProcessor reference;
    setParameter (reference, ParamIds::threshold, -6.0f);
    reference.prepareToPlay (OrvoAudioProcessor::defaultSampleRate, blockSize);
    const auto expected = renderWithBypassFade (reference);

    for (double bad : { 0.0,
                        -1.0,
                        -44100.0,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (bad);
        OrvoAudioProcessor p;
        setParameter (p, ParamIds::threshold, -6.0f);
        // Each bad rate must yield the default rate's latency and identical output, fade included.
        p.prepareToPlay (bad, blockSize);
        EXPECT_EQ (p.getLatencySamples(), reference.getLatencySamples());
        EXPECT_EQ (renderWithBypassFade (p), expected);
    }
}
