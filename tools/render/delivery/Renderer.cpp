/*
 * Checks a job's block size and sample rate, then streams its source through the hosted plug-in
 * block by block, optionally feeding a companion processor the same input and tapping the input as
 * it is read. The hosted instance is released, given the source's channel count, set to the job's
 * state and prepared, in that order, before the first block. Its latency is flushed with silence
 * after the source ends and cut from the front of the output, so output frame k lines up with
 * input frame k. renderToMemory wraps the streaming path with an in-memory source and sink.
 */
#include "tools/render/delivery/Renderer.h"

#include "tools/render/measure/CompanionTap.h"

#include "processor/PluginProcessor.h"

namespace render
{
juce::String checkSampleRate (double sampleRate)
{
    // NaN fails both comparisons and so is rejected, as is any rate outside the range.
    if (sampleRate >= minSampleRate && sampleRate <= maxSampleRate)
        return {};
    // Whole rates in full: "1000000000 Hz", not "1e+09 Hz".
    const auto shown = std::abs (sampleRate) < 1.0e15 && sampleRate == std::floor (sampleRate)
                           ? juce::String ((juce::int64) sampleRate)
                           : juce::String (sampleRate);
    return "the plug-in does not accept a sample rate of " + shown + " Hz; accepted: " + juce::String (minSampleRate)
           + " to " + juce::String (maxSampleRate) + " Hz";
}

bool renderThrough (
    HostedPlugin& hosted, const RenderJob& job, AudioSink& output, RenderResult& result, juce::String& error)
{
    auto& source = *job.source;
    const auto channels = source.getNumChannels();
    const auto rate = source.getSampleRate();

    if (job.blockSize < 1 || job.blockSize > maxBlockSize)
    {
        error = "the block size must be 1 to " + juce::String (maxBlockSize);
        return false;
    }
    // An empty message means the rate is accepted; any other leaves error set for the caller.
    if (error = checkSampleRate (rate); error.isNotEmpty())
        return false;
    if (! source.rewind (error))
        return false;

    auto& plugin = hosted.instance();
    // The instance is released before its channel count changes; hosted.prepare readies it again
    // afterwards.
    plugin.releaseResources();
    if (! hosted.setChannels (channels))
    {
        error = "the plug-in refuses " + juce::String (channels) + " channel(s)";
        return false;
    }
    plugin.setNonRealtime (true);
    hosted.setPluginState (job.state);
    // The latency in samples reported at prepare decides both how much silence is flushed and how
    // much output is dropped.
    result.latency = hosted.prepare (rate, job.blockSize);
    result.length = 0;
    result.trace = {};

    std::unique_ptr<FeedReader> feed;
    if (job.companion != nullptr)
    {
        // The companion gets the same channel count, rate, state and block size as the hosted
        // instance, so both see identical blocks.
        prepareCompanion (*job.companion,
                          job.source->getNumChannels(),
                          job.source->getSampleRate(),
                          job.state,
                          job.blockSize);
        feed = std::make_unique<FeedReader> (job.companion->getMeters());
    }

    // Channels the hosted instance may use beyond the file's own.
    const auto blockChannels =
        juce::jmax (channels, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    // hostBlock is cleared before every block, so extra channels and the flush tail hold silence.
    juce::AudioBuffer<float> hostBlock (blockChannels, job.blockSize), companionBlock (channels, job.blockSize);
    juce::MidiBuffer midi;

    // At least 1, so the progress division never divides by zero on an empty source with no
    // latency.
    const auto expected = juce::jmax ((juce::int64) 1, source.getLengthInSamples() + result.latency);
    juce::int64 fed = 0; // frames given to the plug-in, input and flush
    auto flushLeft = result.latency;
    bool sourceEnded = false;

    while (true)
    {
        hostBlock.clear();
        auto size = 0;
        if (! sourceEnded)
        {
            size = source.read (hostBlock, job.blockSize);
            result.length += size;
            // A short read marks the end; a source whose length is a multiple of the block size
            // ends on the following read of 0 frames.
            sourceEnded = size < job.blockSize;
            if (job.inputTap != nullptr && size > 0
                && ! job.inputTap->write (firstSamples (hostBlock, channels, size), error))
                return false;
        }
        // The silence after the input pushes its last samples through the latency.
        const auto flush = juce::jmin (job.blockSize - size, sourceEnded ? flushLeft : 0);
        // Example, latency 100, block 512, 1000 input frames: blocks carry 512, then 488 read plus
        // 24 silence, then 76 silence, then 0 and the loop stops.
        flushLeft -= flush;
        size += flush;
        if (size == 0)
            break;

        auto block = firstSamples (hostBlock, blockChannels, size);
        if (job.companion != nullptr)
        {
            // The companion works on its own copy, made before the hosted plug-in overwrites block
            // in place.
            auto own = firstSamples (companionBlock, channels, size);
            for (int ch = 0; ch < channels; ++ch)
                own.copyFrom (ch, 0, block, ch, 0, size);
            job.companion->processBlock (own, midi);
            feed->poll (result.trace);
            // Cleared after each call so events a processor writes are not passed on to the next.
            midi.clear();
        }
        plugin.processBlock (block, midi);
        midi.clear();

        // Output sample k belongs to input sample k - latency.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) size, result.latency - fed);
        fed += size;
        if (skip < size)
        {
            // Refers to block's own channel memory from frame skip on; only the source's channel
            // count is written.
            const juce::AudioBuffer<float> out (block.getArrayOfWritePointers(), channels, skip, size - skip);
            if (! output.write (out, error))
                return false;
        }

        if (job.progress)
            job.progress (juce::jmin (1.0, (double) fed / (double) expected));
    }

    plugin.releaseResources();
    if (job.companion != nullptr)
    {
        feed->finish (result.trace);
        job.companion->releaseResources();
    }
    return true;
}

bool renderToMemory (HostedPlugin& hosted,
                     RenderJob job,
                     const AudioData& input,
                     AudioData& output,
                     RenderResult& result,
                     juce::String& error)
{
    MemorySource source (input);
    MemorySink sink (input.sampleRate);
    // job is taken by value, so pointing its source at the local MemorySource leaves the caller's
    // job unchanged.
    job.source = &source;
    if (! renderThrough (hosted, job, sink, result, error))
        return false;
    // output is replaced only on success; on failure it is left as it was.
    output = std::move (sink.audio);
    return true;
}
} // namespace render
