#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

// After prepareToPlay the audio thread allocates nothing, whatever the
// switches do between blocks.
TEST (RealtimeSafety, ProcessBlockAllocatesNothingWithBypassAndDeltaSwitching)
{
    OrvoAudioProcessor p;
    const int blockSize = 512;
    p.prepareToPlay (48000.0, blockSize);

    const auto signal = orvo::test::musicLike (48000.0, blockSize * 200, 0.9f);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    auto* bypass = p.parameters.getParameter (ParamIds::bypass);
    auto* delta = p.parameters.getParameter (ParamIds::delta);

    std::size_t allocations = 0;
    for (int b = 0; b < 200; ++b)
    {
        // Parameter changes happen on another thread in a host; they are
        // made here between blocks, outside the counted scope.
        if (b % 7 == 0)
            bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        if (b % 5 == 0)
            delta->setValueNotifyingHost (delta->getValue() > 0.5f ? 0.0f : 1.0f);

        const int n = (b % 3 == 0) ? blockSize / 3 : blockSize;
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal.data() + b * blockSize, n);

        orvo::test::AllocationCounter counter;
        p.processBlock (block, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}
