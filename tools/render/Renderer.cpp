/*
 * Runs a job's input through the hosted plug-in block by block and returns an output exactly as
 * long as the input, with the hosted instance's latency removed from the front. An optional
 * in-process companion gets the same state and the same input blocks, and a FeedReader polls it
 * after each block to build the trace. The hosted instance is released, given its channels and
 * state, and prepared (which reports the latency) before the loop. The companion is prepared
 * before the loop, and both are released once the whole length has gone through.
 */
#include "tools/render/Renderer.h"

#include "processor/PluginProcessor.h"

namespace render
{
namespace
{
// Matches the companion to the file: one channel asks for a mono layout and any other count asks
// for stereo. The state is loaded and the rate and block size are set before prepareToPlay, so
// preparation sees all of them.
void prepareCompanion (OrvoAudioProcessor& companion, const RenderJob& job)
{
    const auto channels = job.input->samples.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    companion.setBusesLayout (layout);
    companion.setStateInformation (job.state.getData(), (int) job.state.getSize());
    companion.setNonRealtime (true);
    companion.setRateAndBufferSizeDetails (job.input->sampleRate, job.blockSize);
    companion.prepareToPlay (job.input->sampleRate, job.blockSize);
}

// Copies the input's samples [start, start + length) into block, silence past its end.
void fillBlock (const juce::AudioBuffer<float>& input, int start, juce::AudioBuffer<float>& block)
{
    // Clearing first leaves the tail silent once the input runs out. With an input of 1000
    // samples, a block of 512 and start 768, available is 232 and the last 280 samples stay zero.
    block.clear();
    const auto available = juce::jmin (block.getNumSamples(), input.getNumSamples() - start);
    // When start is at or past the input's end, available is zero or negative and the block stays
    // all silence, which is how the latency flush is fed.
    if (available > 0)
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, start, available);
}
} // namespace

// The bounds are inclusive, and an empty string means the rate is accepted, so callers test
// isNotEmpty.
juce::String checkSampleRate (double sampleRate)
{
    if (sampleRate >= minSampleRate && sampleRate <= maxSampleRate)
        return {};
    return "the plug-in does not accept a sample rate of " + juce::String (sampleRate)
           + " Hz; accepted: " + juce::String (minSampleRate) + " to " + juce::String (maxSampleRate) + " Hz";
}

bool renderThrough (HostedPlugin& hosted, const RenderJob& job, RenderResult& result, juce::String& error)
{
    const auto& input = job.input->samples;
    const auto channels = input.getNumChannels();
    const auto length = input.getNumSamples();
    const auto rate = job.input->sampleRate;

    if (job.blockSize < 1 || job.blockSize > maxBlockSize)
    {
        error = "the block size must be 1 to " + juce::String (maxBlockSize);
        return false;
    }
    // Assigns the check's message to error and tests it in one statement; on success error is left
    // empty.
    if (error = checkSampleRate (rate); error.isNotEmpty())
        return false;

    auto& plugin = hosted.instance();
    // Releasing before the channels and state change makes prepare start the instance from
    // scratch.
    plugin.releaseResources();
    if (! hosted.setChannels (channels))
    {
        error = "the plug-in refuses " + juce::String (channels) + " channel(s)";
        return false;
    }
    plugin.setNonRealtime (true);
    hosted.setPluginState (job.state);
    // The latency in samples decides how many extra samples the loop feeds and how far the output
    // is shifted.
    result.latency = hosted.prepare (rate, job.blockSize);

    std::unique_ptr<FeedReader<OrvoAudioProcessor>> feed;
    if (job.companion != nullptr)
    {
        prepareCompanion (*job.companion, job);
        feed = std::make_unique<FeedReader<OrvoAudioProcessor>> (*job.companion);
    }

    // The result is fully reset, so reusing one RenderResult keeps no earlier samples or trace.
    result.output.sampleRate = rate;
    result.output.samples.setSize (channels, length);
    result.output.samples.clear();
    result.trace = {};

    // Channels the hosted instance may use beyond the file's own.
    const auto blockChannels =
        juce::jmax (channels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    // The buffers are allocated once; each pass wraps their pointers at that pass's size, so the
    // loop itself allocates nothing.
    juce::AudioBuffer<float> hostBlock (blockChannels, job.blockSize), companionBlock (channels, job.blockSize);
    juce::MidiBuffer midi;

    // With length 1000, latency 64 and block 512, blocks start at 0, 512 and 1024 with sizes 512,
    // 512 and 40.
    const auto total = length + result.latency;
    for (int start = 0; start < total; start += job.blockSize)
    {
        const auto size = juce::jmin (job.blockSize, total - start);
        juce::AudioBuffer<float> block (hostBlock.getArrayOfWritePointers(), blockChannels, size);
        fillBlock (input, start, block);
        midi.clear();
        plugin.processBlock (block, midi);

        // Output sample k belongs to input sample k - latency.
        const auto outStart = start - result.latency;
        // Continuing that example, the first block has outStart -64 and skip 64, so block samples
        // [64, 512) go to output [0, 448). The last block has outStart 960 and copies its 40
        // samples to [960, 1000), ending exactly at the input's length.
        const auto skip = juce::jmax (0, -outStart);
        // When the latency covers a whole block, skip reaches size and nothing from that block is
        // kept.
        if (skip < size)
            for (int ch = 0; ch < channels; ++ch)
                result.output.samples.copyFrom (ch, outStart + skip, block, ch, skip, size - skip);

        if (job.companion != nullptr)
        {
            // The companion needs its own copy of the input because the hosted instance has
            // already overwritten hostBlock in place.
            juce::AudioBuffer<float> own (companionBlock.getArrayOfWritePointers(), channels, size);
            fillBlock (input, start, own);
            job.companion->processBlock (own, midi);
            feed->poll (result.trace);
        }

        // start + size equals total on the last block, so the reported fraction ends at exactly 1.
        if (job.progress)
            job.progress ((double) (start + size) / total);
    }

    plugin.releaseResources();
    if (job.companion != nullptr)
        job.companion->releaseResources();
    return true;
}
} // namespace render
