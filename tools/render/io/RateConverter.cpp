#include "tools/render/io/RateConverter.h"

#include <soxr.h>

#include <cmath>

namespace render
{
namespace
{
// Output frames converted at a time.
constexpr int outputChunk = 8192;
} // namespace

juce::int64 convertedLength (juce::int64 frames, double inRate, double outRate)
{
    return (juce::int64) std::llround ((double) frames * outRate / inRate);
}

RateConverter::RateConverter (AudioSink& nextSink, int numChannels, double from, double to)
    : next (nextSink)
    , channels (numChannels)
    , inRate (from)
    , outRate (to)
    , unread ((size_t) numChannels)
    , converted (numChannels, outputChunk)
{
}

RateConverter::~RateConverter()
{
    if (converter != nullptr)
        soxr_delete (converter);
}

bool RateConverter::prepare (juce::String& error)
{
    // Planar float in and out, as the blocks hold them.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    soxr_error_t failure = nullptr;
    converter = soxr_create (inRate, outRate, (unsigned) channels, &failure, &io, &quality, &runtime);
    if (converter == nullptr || failure != nullptr)
    {
        error = "libsoxr cannot convert " + juce::String (inRate, 0) + " Hz to " + juce::String (outRate, 0)
                + " Hz: " + soxr_strerror (failure);
        return false;
    }
    return true;
}

bool RateConverter::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    received += block.getNumSamples();
    return convert (block.getArrayOfReadPointers(), (size_t) block.getNumSamples(), error);
}

bool RateConverter::finish (juce::String& error)
{
    wanted = convertedLength (received, inRate, outRate);
    // A null input tells libsoxr that the input has ended.
    if (! convert (nullptr, 0, error))
        return false;
    // What libsoxr's rounding left short of the duration is silence.
    converted.clear();
    while (written < wanted)
        if (! handOn ((int) juce::jmin<juce::int64> (outputChunk, wanted - written), error))
            return false;
    return true;
}

bool RateConverter::convert (const float* const* input, size_t frames, juce::String& error)
{
    size_t used = 0;
    for (;;)
    {
        size_t taken = 0, made = 0;
        // Planar buffers: libsoxr takes an array of channel pointers.
        auto* out = const_cast<float**> (converted.getArrayOfWritePointers());
        if (input != nullptr)
            for (int ch = 0; ch < channels; ++ch)
                unread[(size_t) ch] = input[ch] + used;
        if (const auto failure = soxr_process (converter,
                                               input != nullptr ? unread.data() : nullptr,
                                               frames - used,
                                               &taken,
                                               out,
                                               (size_t) outputChunk,
                                               &made))
        {
            error = juce::String ("libsoxr failed: ") + failure;
            return false;
        }
        used += taken;
        if (made > 0 && ! handOn ((int) made, error))
            return false;
        // Done when the input is taken and the output buffer was not filled;
        // at the end, when nothing more comes out.
        if (input != nullptr ? (used >= frames && made < (size_t) outputChunk) : made == 0)
            return true;
    }
}

bool RateConverter::handOn (int frames, juce::String& error)
{
    const auto n = (int) juce::jmin<juce::int64> (frames, wanted - written);
    if (n <= 0)
        return true;
    written += n;
    juce::AudioBuffer<float> view (converted.getArrayOfWritePointers(), channels, n);
    return next.write (view, error);
}
} // namespace render
