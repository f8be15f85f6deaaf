#include "tools/render/io/AudioFileSource.h"

#include <sndfile.h>

namespace render
{
namespace
{
constexpr int maxChannels = 2;
// A WAV data size written before the length was known: "up to the end".
constexpr juce::int64 unknownWavSize = 0xFFFFFFFF;

std::optional<FileFormat> containerOf (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
            return FileFormat::wav;
        case SF_FORMAT_AIFF:
            return FileFormat::aiff;
        case SF_FORMAT_FLAC:
            return FileFormat::flac;
        default:
            return {};
    }
}

// The word length the output keeps by default: floats stay floats, 32-bit
// integers become 24-bit, anything narrower 16-bit.
WordLength wordLengthOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return WordLength::float32;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return WordLength::int24;
        default:
            return WordLength::int16;
    }
}

int bytesPerSample (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 4;
    }
}

// libsndfile quietly shortens a WAV or AIFF whose header announces more than
// the file holds and notes the announced size only in its log, so the frames
// announced are read back from there. Zero when the log names nothing more.
juce::int64 announcedInLog (SNDFILE* file, const SF_INFO& info)
{
    char log[8192] = {};
    sf_command (file, SFC_GET_LOG_INFO, log, sizeof (log));
    const auto text = juce::String::fromUTF8 (log);

    const auto numberAfter = [&] (const juce::String& marker) -> juce::int64
    {
        const auto at = text.indexOf (marker);
        return at < 0 ? 0 : text.substring (at + marker.length()).getLargeIntValue();
    };

    if (containerOf (info.format) == FileFormat::aiff)
        return numberAfter ("Frame count read from 'COMM' chunk (");

    // "data : 40000 (should be 20000)"
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().startsWith ("data :") && line.contains ("should be"))
        {
            const auto bytes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            if (bytes == unknownWavSize || bytes == 0)
                return 0;
            return bytes / ((juce::int64) bytesPerSample (info.format) * info.channels);
        }
    return 0;
}

juce::String framesAndSeconds (juce::int64 frames, double rate)
{
    return juce::String (frames) + " frames (" + juce::String ((double) frames / rate, 2) + " s)";
}
} // namespace

std::unique_ptr<AudioFileSource> AudioFileSource::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
    {
        error = "cannot read " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
        return nullptr;
    }

    if (! file.hasReadAccess())
    {
        error = "cannot read " + name + ": permission denied";
        return nullptr;
    }

    std::unique_ptr<AudioFileSource> source (new AudioFileSource());
    source->path = file;
    SF_INFO info{};
    source->handle = sf_open (name.toRawUTF8(), SFM_READ, &info);
    if (source->handle == nullptr)
    {
        error = name + " is not a WAV, AIFF or FLAC file that can be read (" + sf_strerror (nullptr) + ")";
        return nullptr;
    }

    const auto container = containerOf (info.format);
    if (! container)
    {
        error = name + " is not a WAV, AIFF or FLAC file that can be read";
        return nullptr;
    }
    if (info.channels < 1 || info.channels > maxChannels)
    {
        error = name + " has " + juce::String (info.channels) + " channels; only mono and stereo files are accepted";
        return nullptr;
    }

    source->fileFormat = *container;
    source->wordLength = wordLengthOf (info.format);
    source->channels = info.channels;
    source->sampleRate = info.samplerate;
    source->length = juce::jmax ((sf_count_t) 0, info.frames);
    source->announced = juce::jmax (source->length, announcedInLog (source->handle, info));

    // A header may announce nothing (a FLAC stream of unknown length) while
    // audio follows, so ask for a frame rather than trust the count.
    juce::AudioBuffer<float> probe (source->channels, 1);
    if (source->read (probe, 1) == 0)
    {
        error = source->isTruncated() ? source->describeTruncation() : name + " holds no audio";
        return nullptr;
    }
    if (! source->rewind (error))
        return nullptr;
    return source;
}

AudioFileSource::~AudioFileSource()
{
    if (handle != nullptr)
        sf_close (handle);
}

bool AudioFileSource::seek (juce::int64 frame, juce::String& error)
{
    if (frame < 0 || sf_seek (handle, frame, SEEK_SET) != frame)
    {
        error = "cannot read " + path.getFullPathName() + " from frame " + juce::String (frame);
        return false;
    }
    position = frame;
    return true;
}

int AudioFileSource::read (juce::AudioBuffer<float>& block, int numSamples)
{
    interleaved.resize ((size_t) (numSamples * channels));
    const auto count = (int) sf_readf_float (handle, interleaved.data(), numSamples);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* out = block.getWritePointer (ch);
        for (int i = 0; i < count; ++i)
            out[i] = interleaved[(size_t) (i * channels + ch)];
    }
    position += count;
    if (count < numSamples)
        framesAtEnd = position;
    return count;
}

bool AudioFileSource::isTruncated() const noexcept
{
    return announced > length || (framesAtEnd >= 0 && framesAtEnd < announced);
}

juce::String AudioFileSource::describeTruncation() const
{
    const auto held = framesAtEnd >= 0 ? juce::jmin (framesAtEnd, length) : length;
    return path.getFullPathName() + " is truncated: its header announces " + framesAndSeconds (announced, sampleRate)
           + " but the file holds " + framesAndSeconds (held, sampleRate);
}

bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error)
{
    auto source = AudioFileSource::open (file, error);
    if (source == nullptr)
        return false;

    constexpr int chunk = 8192;
    MemorySink sink (source->getSampleRate());
    juce::AudioBuffer<float> block (source->getNumChannels(), chunk);
    for (int count; (count = source->read (block, chunk)) > 0;)
        if (! sink.write (firstSamples (block, source->getNumChannels(), count), error))
            return false;
    audio = std::move (sink.audio);
    return true;
}
} // namespace render
