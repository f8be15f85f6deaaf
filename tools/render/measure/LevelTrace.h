#pragma once

#include "tools/render/io/AudioStream.h"
#include "tools/render/measure/FeedReader.h"

#include <vector>

namespace render
{
// The output's peak level over all channels per tick of the plot, gathered as
// the output streams past.
class LevelTrace final : public AudioSink
{
public:
    explicit LevelTrace (double sampleRate);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;

    std::vector<float> levelsDb() const; // the last, partial point included
    int ticksPerPoint() const noexcept { return bounded.getTicksPerPoint(); }
    double seconds() const { return (double) frames / rate; }

private:
    double rate;
    int tick;
    juce::int64 frames = 0;
    float tickPeak = 0.0f;
    std::vector<float> completeDb;
    BoundedTrace bounded{ true };
};
} // namespace render
