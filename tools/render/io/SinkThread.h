#pragma once

#include "tools/render/io/AudioStream.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace render
{
// Feeds a sink on a thread of its own, so that a slow consumer (a meter, a
// checker, a file) runs beside the render instead of after it. Blocks are
// gathered into chunks and queued in a few buffers made up front; the sink
// sees every sample in order, in chunks of up to chunkFrames.
class SinkThread final : public AudioSink
{
public:
    static constexpr int chunkFrames = 8192;
    static constexpr int queuedChunks = 4;

    // Hands on numChannels channels of every block from firstChannel on.
    SinkThread (AudioSink& sink, int numChannels, int firstChannel = 0);
    ~SinkThread() override;

    // False once the sink has failed, with its error.
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // Hands on what is gathered and waits until the sink has it all.
    bool finish (juce::String& error);

private:
    void handOn();
    void consume();

    AudioSink& sink;
    int channels, firstChannel;
    std::vector<juce::AudioBuffer<float>> chunks;
    std::vector<int> chunkSizes;
    int filling = 0, filled = 0; // the chunk being filled, frames in it
    size_t queued = 0;           // chunks handed on and not yet written
    bool closing = false, failed = false;
    juce::String sinkError;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
};
} // namespace render
