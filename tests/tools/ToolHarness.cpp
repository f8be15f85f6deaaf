#include "ToolHarness.h"

#include <ebur128.h>

namespace orvo::test
{
ToolRun runTool (juce::StringArray args)
{
    ToolRun run;
    render::Console console;
    console.out = [&] (const juce::String& text) { run.out << text; };
    console.err = [&] (const juce::String& text) { run.err << text; };
    run.exitCode = render::runCommandLine (args, testBundle, console);
    return run;
}

void ToolTest::SetUp()
{
    folder = juce::File::createTempFile ("orvo-tools");
    ASSERT_TRUE (folder.createDirectory());
}

void ToolTest::TearDown()
{
    folder.deleteRecursively();
}

void ToolTest::writeWav (const juce::String& name,
                         const std::vector<std::vector<float>>& channels,
                         double rate,
                         bool asFloat) const
{
    render::AudioData audio;
    audio.sampleRate = rate;
    audio.samples.setSize ((int) channels.size(), (int) channels.front().size());
    for (size_t ch = 0; ch < channels.size(); ++ch)
        audio.samples.copyFrom ((int) ch, 0, channels[ch].data(), (int) channels[ch].size());
    juce::String error;
    render::OutputFormat format;
    format.word = asFloat ? render::WordLength::float32 : render::WordLength::int24;
    format.dither = false;
    ASSERT_TRUE (render::writeAudioFile (file (name), audio, format, error)) << error;
}

render::AudioData ToolTest::readWav (const juce::String& name) const
{
    render::AudioData audio;
    juce::String error;
    EXPECT_TRUE (render::readAudioFile (file (name), audio, error)) << error;
    return audio;
}

Ebur128Reading readWithEbur128 (const render::AudioData& audio)
{
    const auto channels = (unsigned int) audio.samples.getNumChannels();
    auto* state = ebur128_init (channels,
                                (unsigned long) audio.sampleRate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    std::vector<double> frames ((size_t) audio.samples.getNumSamples() * channels);
    for (int i = 0; i < audio.samples.getNumSamples(); ++i)
        for (unsigned int ch = 0; ch < channels; ++ch)
            frames[(size_t) i * channels + ch] = audio.samples.getSample ((int) ch, i);
    ebur128_add_frames_double (state, frames.data(), (size_t) audio.samples.getNumSamples());

    Ebur128Reading reading;
    ebur128_loudness_global (state, &reading.integrated);
    ebur128_loudness_range (state, &reading.range);
    for (unsigned int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0, truePeak = 0.0;
        ebur128_sample_peak (state, ch, &peak);
        ebur128_true_peak (state, ch, &truePeak);
        reading.samplePeakDb.push_back (20.0 * std::log10 (peak));
        reading.truePeakDb.push_back (20.0 * std::log10 (truePeak));
    }
    ebur128_destroy (&state);
    return reading;
}
} // namespace orvo::test
