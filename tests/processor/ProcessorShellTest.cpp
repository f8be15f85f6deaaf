/*
 * Checks the processor's fixed host-facing behaviour: which bus layouts it accepts, its name,
 * MIDI, tail and program answers, and the bypass parameter it exposes. It also checks that latency
 * depends only on the sample rate and is announced to listeners only when it changes. A small
 * listener counts the latency-change notifications.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Counts only notifications whose details flag a latency change; parameter notifications are
// ignored.
struct LatencyListener : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};
} // namespace

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    OrvoAudioProcessor processor;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted);
    }

    // A layout with no input bus at all is rejected as well.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInput));
}

TEST (ProcessorShell, IdentityAndHostQueries)
{
    OrvoAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "RO Dizedad");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Program 5 does not exist, and the current program stays 0.
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    auto* bypass = processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, processor.parameters.getParameter (ParamIds::bypass));
}

TEST (ProcessorShell, LatencyDependsOnlyOnTheRateAndIsReportedOncePerChange)
{
    OrvoAudioProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    processor.prepareToPlay (48000.0, 512);
    const int at48 = processor.getLatencySamples();
    // The count after the first prepare is the baseline; preparing again at the same rate with any
    // block size must add nothing.
    const int changesAfterFirst = listener.changes;

    processor.prepareToPlay (48000.0, 512);
    processor.prepareToPlay (48000.0, 64);
    processor.prepareToPlay (48000.0, 8192);
    EXPECT_EQ (processor.getLatencySamples(), at48);
    EXPECT_EQ (listener.changes, changesAfterFirst) << "an unchanged latency must not be re-sent";

    // Look-ahead, mode and split never move it.
    for (const char* id : { ParamIds::lookahead, ParamIds::mode, ParamIds::split })
    {
        auto* p = processor.parameters.getParameter (id);
        // A normalised 1.0 sets each parameter to its maximum, and the following prepare would
        // reveal any latency change it caused.
        p->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), at48) << id;
    }

    processor.removeListener (&listener);
}
