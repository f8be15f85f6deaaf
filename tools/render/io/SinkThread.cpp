/*
 * Moves audio from the render thread to a sink through a ring of queuedChunks buffers. write()
 * fills the current chunk, and handOn() queues it and blocks while every chunk is queued.
 * consume() writes the oldest queued chunk with the mutex released, so filling and writing
 * overlap. finish() queues any partial chunk, then sets closing and joins the worker.
 */
#include "tools/render/io/SinkThread.h"

namespace render
{
SinkThread::SinkThread (AudioSink& s, int numChannels, int first)
    : sink (s)
    , channels (numChannels)
    , firstChannel (first)
    , chunks ((size_t) queuedChunks, juce::AudioBuffer<float> (numChannels, chunkFrames))
    , chunkSizes ((size_t) queuedChunks, 0)
    , worker ([this] { consume(); })
{
}

SinkThread::~SinkThread()
{
    juce::String ignored;
    // After one join the worker is no longer joinable, so a later finish() only reports the error.
    // Without the join, destroying a joinable std::thread would terminate the program.
    finish (ignored);
}

bool SinkThread::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    for (int done = 0; done < block.getNumSamples();)
    {
        const auto n = juce::jmin (chunkFrames - filled, block.getNumSamples() - done);
        for (int ch = 0; ch < channels; ++ch)
            chunks[(size_t) filling].copyFrom (ch, filled, block, firstChannel + ch, done, n);
        filled += n;
        done += n;
        if (filled == chunkFrames)
            handOn();
    }
    const std::lock_guard<std::mutex> lock (mutex);
    if (failed)
        error = sinkError;
    return ! failed;
}

void SinkThread::handOn()
{
    std::unique_lock<std::mutex> lock (mutex);
    chunkSizes[(size_t) filling] = filled;
    ++queued;
    filling = (filling + 1) % queuedChunks;
    filled = 0;
    changed.notify_all();
    // The next chunk to fill must have been written out.
    changed.wait (lock, [this] { return queued < (size_t) queuedChunks; });
}

bool SinkThread::finish (juce::String& error)
{
    if (worker.joinable())
    {
        if (filled > 0)
            handOn();
        {
            const std::lock_guard<std::mutex> lock (mutex);
            closing = true;
            changed.notify_all();
        }
        worker.join();
    }
    if (failed)
        error = sinkError;
    return ! failed;
}

void SinkThread::consume()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        changed.wait (lock, [this] { return queued > 0 || closing; });
        // The worker returns only when closing with nothing queued, so every chunk handed on
        // before finish() is written.
        if (queued == 0)
            return;
        // The oldest queued chunk lies queued places behind filling: with filling 2 and queued 3,
        // (2 - 3 + 4) % 4 = 3.
        const auto index = (size_t) ((filling - (int) queued + queuedChunks) % queuedChunks);
        // Once the sink has failed, chunks are dropped but still dequeued, so a producer waiting
        // in handOn() is released.
        const auto skip = failed;
        lock.unlock();
        juce::String error;
        const auto ok =
            skip
            || sink.write (
                juce::AudioBuffer<float> (chunks[index].getArrayOfWritePointers(), channels, chunkSizes[index]),
                error);
        lock.lock();
        if (! ok)
        {
            failed = true;
            sinkError = error;
        }
        --queued;
        changed.notify_all();
    }
}
} // namespace render
