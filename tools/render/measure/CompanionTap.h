#pragma once

#include "tools/render/io/SinkThread.h"
#include "tools/render/measure/FeedReader.h"

#include <juce_core/juce_core.h>

#include <memory>

class OrvoAudioProcessor;

namespace render
{
// Readies the in-process instance with a state, as the hosted one is readied.
void prepareCompanion (
    OrvoAudioProcessor& companion, int channels, double rate, const juce::MemoryBlock& state, int blockSize);

// What the plug-in itself publishes about a render (how much its limiter and
// clipper took off), read from an in-process instance that is given exactly
// the blocks the hosted instance is given: the hosted instance's own feed is
// out of the tool's reach. The instance runs on a thread of its own beside
// the render.
//
// start() and end() make, prepare and drop the instance; JUCE wants that on
// the message thread, so they run on the thread that runs the pool.
class CompanionTap final : public AudioSink
{
public:
    // With processor null, an instance is made at start() and dropped at
    // end(); a given one is kept, for its editor's picture.
    CompanionTap (OrvoAudioProcessor* processor, int numChannels, double sampleRate, int blockSize);
    ~CompanionTap() override;

    void start (const juce::MemoryBlock& state);
    // The blocks the hosted instance is about to process, in order.
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    void end();

    // Complete once end() has run.
    const FeedTrace& trace() const noexcept { return readings; }

private:
    class Runner;

    OrvoAudioProcessor* given;
    std::unique_ptr<OrvoAudioProcessor> owned;
    int channels, blockSize;
    double rate;
    std::unique_ptr<Runner> runner;
    std::unique_ptr<SinkThread> feed;
    FeedTrace readings;
};
} // namespace render
