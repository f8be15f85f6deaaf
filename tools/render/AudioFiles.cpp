/*
 * Reads mono or stereo WAV, AIFF or FLAC files into AudioData, and writes WAV files or raw bytes
 * through a TemporaryFile beside the target that is renamed over it only at the end. Both writers
 * call checkWritable first, so common problems get a specific message before any temporary file
 * exists. Every function reports failure by returning false, or for checkWritable a non-empty
 * string, and fills in a message that names the file.
 */
#include "tools/render/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace render
{
namespace
{
constexpr int maxChannels = 2;
constexpr int pcmBits = 24;
constexpr int floatBits = 32; // JUCE's WAV writer stores 32-bit samples as IEEE floats
} // namespace

bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error)
{
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
    {
        // A folder and a missing path get different messages; both fail before any stream is
        // opened.
        error = "cannot read " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
        return false;
    }

    auto stream = file.createInputStream();
    if (stream == nullptr || stream->failedToOpen())
    {
        error = "cannot read " + name + ": the file cannot be opened";
        return false;
    }

    juce::AudioFormatManager formats;
    // WAV is registered as the default format, and createReaderFor tries each registered format on
    // the stream it is given.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        error = name + " is not a WAV, AIFF or FLAC file that can be read";
        return false;
    }

    const auto channels = (int) reader->numChannels;
    if (channels < 1 || channels > maxChannels)
    {
        error = name + " has " + juce::String (channels) + " channels; only mono and stereo files are accepted";
        return false;
    }

    // Empty files are rejected, and so are files longer than an int can count, because AudioBuffer
    // sizes and read lengths are int.
    if (reader->lengthInSamples <= 0)
    {
        error = name + " holds no audio";
        return false;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = name + " is too long";
        return false;
    }

    const auto length = (int) reader->lengthInSamples;
    audio.sampleRate = reader->sampleRate;
    audio.samples.setSize (channels, length);
    // The last two flags read the reader's left channel always and its right channel only for
    // stereo, so a mono file fills its single channel.
    if (! reader->read (&audio.samples, 0, length, 0, true, channels > 1))
    {
        error = "cannot read the audio of " + name;
        return false;
    }
    return true;
}

juce::String checkWritable (const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";
    const auto parent = file.getParentDirectory();
    if (! parent.isDirectory())
        return "cannot write " + name + ": the folder " + parent.getFullPathName() + " does not exist";
    // An existing target must itself be writable, not only its folder.
    if (! parent.hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
        return "cannot write " + name + ": permission denied";
    return {};
}

bool writeWav (const juce::File& file, const AudioData& audio, SampleFormat format, juce::String& error)
{
    // The assignment also clears error when the file is writable, so a successful call leaves
    // error empty.
    if (error = checkWritable (file); error.isNotEmpty())
        return false;

    // The temporary file sits beside the target, so the later rename stays in the same folder; if
    // it is never moved into place, it is deleted with temp.
    juce::TemporaryFile temp (file);
    {
        // The inner scope ends before the rename, so the writer, which finishes the WAV and closes
        // the stream, is destroyed before the file is moved.
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            error = "cannot write " + file.getFullPathName() + ": cannot create a file beside it";
            return false;
        }

        juce::WavAudioFormat wav;
        const auto bits = format == SampleFormat::float32 ? floatBits : pcmBits;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(),
                                 audio.sampleRate,
                                 (unsigned int) audio.samples.getNumChannels(),
                                 bits,
                                 {},
                                 0));
        // If the writer is null, the stream is still owned by its unique_ptr and is freed here.
        if (writer == nullptr)
        {
            error = "cannot write " + file.getFullPathName() + ": the WAV writer refused the format";
            return false;
        }
        stream.release(); // the writer owns it now

        // flush must succeed too, so a short write is caught before the rename.
        if (! writer->writeFromAudioSampleBuffer (audio.samples, 0, audio.samples.getNumSamples()) || ! writer->flush())
        {
            error = "cannot write " + file.getFullPathName() + ": writing failed (disk full?)";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName() + ": the finished file could not be moved into place";
        return false;
    }
    return true;
}

bool writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data, juce::String& error)
{
    if (error = checkWritable (file); error.isNotEmpty())
        return false;

    juce::TemporaryFile temp (file);
    // One message covers both a failed write of the temporary file and a failed move into place.
    if (! temp.getFile().replaceWithData (data.getData(), data.getSize()) || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace render
