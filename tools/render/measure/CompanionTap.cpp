/*
 * Mirrors the hosted plug-in with an in-process instance to record what it publishes. start()
 * readies the instance with a state, then builds a Runner and a SinkThread in front of it. write()
 * hands blocks to that thread. The Runner re-cuts them to the hosted block boundaries, processes
 * them, and polls the meter feed into readings. end() drains the thread, closes the trace and
 * releases the instance. readings is written on the feed thread, so it can be read only after
 * end().
 */
#include "tools/render/measure/CompanionTap.h"

#include "processor/PluginProcessor.h"

namespace render
{
void prepareCompanion (
    OrvoAudioProcessor& companion, int channels, double rate, const juce::MemoryBlock& state, int blockSize)
{
    // Any channel count other than 1 gets a stereo layout.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    companion.setBusesLayout (layout);
    // The state is applied after the layout is set and before prepareToPlay.
    companion.setStateInformation (state.getData(), (int) state.getSize());
    companion.setNonRealtime (true);
    companion.setRateAndBufferSizeDetails (rate, blockSize);
    companion.prepareToPlay (rate, blockSize);
}

// Processes what the feed thread hands on in pieces that end where the
// hosted instance's blocks end, so both instances see the same blocks.
class CompanionTap::Runner final : public AudioSink
{
public:
    Runner (OrvoAudioProcessor& p, int numChannels, int blockFrames, FeedTrace& t)
        : processor (p)
        , reader (p.getMeters())
        , trace (t)
        , block (numChannels, blockFrames)
        , blockSize (blockFrames)
    {
    }

    bool write (const juce::AudioBuffer<float>& chunk, juce::String&) override
    {
        for (int done = 0; done < chunk.getNumSamples();)
        {
            // Each piece stops at the next block boundary. For example, with blockSize 512,
            // position 700 and 1000 samples: 324 samples, then 512, then 164.
            const auto n = (int) juce::jmin ((juce::int64) chunk.getNumSamples() - done,
                                             (juce::int64) blockSize - position % blockSize);
            auto piece = firstSamples (block, block.getNumChannels(), n);
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                piece.copyFrom (ch, 0, chunk, ch, done, n);
            processor.processBlock (piece, midi);
            // The buffer is reused for every piece, so whatever processBlock leaves in it must not
            // reach the next call.
            midi.clear();
            // Polling after every piece keeps each gap shorter than the feed's history, as
            // FeedReader requires.
            reader.poll (trace);
            done += n;
            position += n;
        }
        return true;
    }

    void finish() { reader.finish (trace); }

private:
    OrvoAudioProcessor& processor;
    FeedReader reader;
    FeedTrace& trace;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int blockSize;
    juce::int64 position = 0;
};

CompanionTap::CompanionTap (OrvoAudioProcessor* processor, int numChannels, double sampleRate, int blockFrames)
    : given (processor)
    , channels (numChannels)
    , blockSize (blockFrames)
    , rate (sampleRate)
{
}

CompanionTap::~CompanionTap()
{
    end();
}

void CompanionTap::start (const juce::MemoryBlock& state)
{
    // A second start() first drops the earlier thread and instance.
    end();
    if (given == nullptr)
        owned = std::make_unique<OrvoAudioProcessor>();
    auto& processor = given != nullptr ? *given : *owned;
    prepareCompanion (processor, channels, rate, state, blockSize);
    readings = {};
    runner = std::make_unique<Runner> (processor, channels, blockSize, readings);
    feed = std::make_unique<SinkThread> (*runner, channels);
}

bool CompanionTap::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    // Before start() or after end(), blocks are accepted and dropped.
    return feed == nullptr || feed->write (block, error);
}

void CompanionTap::end()
{
    // This makes end() a no-op when nothing is running, so the destructor can call it again.
    if (feed == nullptr)
        return;
    juce::String ignored; // the runner never fails
    // The thread must be drained before runner->finish(), so the partial last trace point includes
    // every block.
    feed->finish (ignored);
    feed.reset();
    runner->finish();
    runner.reset();
    (given != nullptr ? *given : *owned).releaseResources();
    // Only a made instance is dropped; a given one outlives the tap.
    owned.reset();
}
} // namespace render
