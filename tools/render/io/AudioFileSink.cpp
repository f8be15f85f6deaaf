/*
 * Writes rendered audio to WAV, FLAC or AIFF through libsndfile, into a temporary file beside the
 * target that is put in place only on commit. create checks the target and the format, picks the
 * libsndfile format (RF64 when the expected length would overflow a WAV header) and opens
 * libsndfile on a CheckedFile through virtual I/O. The order is create, then setTags if needed,
 * then write for each block, then commit, which closes the stream, writes the remaining tags and
 * publishes the temporary. A sink destroyed before commit only closes its handle.
 */
#include "tools/render/io/AudioFileSink.h"

#include "tools/render/io/FilePlan.h"

#include <sndfile.h>

namespace render
{
namespace
{
// What a plain WAV header can count, with room for the header itself.
constexpr juce::int64 wavDataLimit = 0xFFFFFFFFll - 0x100000;

// Example: 24-bit WAV gives SF_FORMAT_WAV | SF_FORMAT_PCM_24, float32 WAV gives WAVEX | FLOAT, and
// large replaces either with RF64. Any file format that is neither wav nor flac is written as
// AIFF, and any word length other than int16 or int24 as float.
int sndfileFormat (const OutputFormat& format, bool large)
{
    // Readers expect float WAV data behind the extensible header, whose
    // sub-format names it; a plain format tag 3 draws warnings.
    const auto wavFloat = format.word == WordLength::float32;
    const auto wav = large ? SF_FORMAT_RF64 : wavFloat ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    const auto container = format.file == FileFormat::wav    ? wav
                           : format.file == FileFormat::flac ? SF_FORMAT_FLAC
                                                             : SF_FORMAT_AIFF;
    const auto word = format.word == WordLength::int16   ? SF_FORMAT_PCM_16
                      : format.word == WordLength::int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    return container | word;
}

CheckedFile& fileOf (void* user)
{
    return *static_cast<CheckedFile*> (user);
}

// libsndfile's virtual I/O on a CheckedFile.
SF_VIRTUAL_IO checkedFileIo()
{
    SF_VIRTUAL_IO io{};
    io.get_filelen = [] (void* user) -> sf_count_t { return fileOf (user).length(); };
    // SEEK_SET, like any other whence, counts from 0; the result is the new position, or -1 when
    // CheckedFile refuses the seek.
    io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t
    {
        auto& file = fileOf (user);
        const auto base = whence == SEEK_CUR ? file.tell() : whence == SEEK_END ? file.length() : 0;
        return file.seek (base + offset) ? file.tell() : -1;
    };
    io.read = [] (void* ptr, sf_count_t count, void* user) -> sf_count_t
    { return (sf_count_t) fileOf (user).read (ptr, (size_t) count); };
    io.write = [] (const void* ptr, sf_count_t count, void* user) -> sf_count_t
    { return (sf_count_t) fileOf (user).write (ptr, (size_t) count); };
    io.tell = [] (void* user) -> sf_count_t { return fileOf (user).tell(); };
    return io;
}
} // namespace

// Only AIFF is ever refused; WAV and FLAC give an empty string. Example at 24 bits: 2 channels of
// 1,000,000,000 frames are 6,000,000,000 bytes, about 5.59 GB, over wavDataLimit. An
// expectedLength of 0 is never refused.
juce::String sizeRefusal (const juce::File& file, const OutputFormat& format, int numChannels, juce::int64 frames)
{
    const auto bytes = frames * numChannels * (bitsOf (format.word) / 8);
    if (format.file != FileFormat::aiff || bytes <= wavDataLimit)
        return {};
    const auto gigabytes = juce::String ((double) bytes / (1024.0 * 1024.0 * 1024.0), 2);
    return "cannot write " + file.getFullPathName() + ": it would hold " + gigabytes
           + " GB of audio, and an AIFF file holds less than 4 GB; write it as a WAV (RF64 past 4 GB) or a FLAC "
             "file instead";
}

// An empty string means writing looks possible. An existing file must be writable itself, and a
// new one needs only a writable folder.
juce::String checkWritable (const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        return "cannot write " + name + ": it is a folder";
    const auto parent = file.getParentDirectory();
    if (! parent.isDirectory())
        return "cannot write " + name + ": the folder " + parent.getFullPathName() + " does not exist";
    if (! parent.hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
        return "cannot write " + name + ": permission denied";
    return {};
}

AudioFileSink::AudioFileSink (const juce::File& targetFile)
    : target (targetFile)
    , temporary (targetFile)
{
}

std::unique_ptr<AudioFileSink> AudioFileSink::create (const juce::File& target,
                                                      const OutputFormat& format,
                                                      int numChannels,
                                                      double sampleRate,
                                                      juce::String& error,
                                                      juce::int64 expectedLength)
{
    const auto name = target.getFullPathName();
    // A link is written through, so that the file it names gets the audio.
    const auto file = followLinks (target);
    // Checks run on the link's destination, the file that will actually be replaced.
    if (error = checkWritable (file); error.isNotEmpty())
        return nullptr;
    if (error = checkOutputFormat (format); error.isNotEmpty())
    {
        error = "cannot write " + name + ": " + error;
        return nullptr;
    }

    // This message names the path as given, not the link's destination.
    if (error = sizeRefusal (target, format, numChannels, expectedLength); error.isNotEmpty())
        return nullptr;

    std::unique_ptr<AudioFileSink> sink (new AudioFileSink (file));
    sink->format = format;

    SF_INFO info{};
    info.channels = numChannels;
    // SF_INFO holds the rate as an int, so it is rounded to the nearest hertz.
    info.samplerate = (int) std::lround (sampleRate);
    // The same byte count as in sizeRefusal: a WAV over wavDataLimit becomes RF64 (an AIFF this
    // large was refused above). An expectedLength of 0 never selects RF64.
    const auto large = expectedLength * numChannels * (bitsOf (format.word) / 8) > wavDataLimit;
    info.format = sndfileFormat (format, large);
    // libsndfile writes only into the temporary, through this CheckedFile, never into the target.
    sink->file = std::make_unique<CheckedFile> (sink->temporary.getFile());
    if (! sink->temporary.openedOk() || ! sink->file->openedOk())
    {
        error = "cannot write " + name + ": a temporary file beside it could not be created";
        return nullptr;
    }
    auto io = checkedFileIo();
    sink->handle = sf_open_virtual (&io, SFM_WRITE, &info, sink->file.get());
    if (sink->handle == nullptr)
    {
        // With no handle, sf_strerror (nullptr) gives the error of the open that just failed.
        error = "cannot write " + name + ": " + sf_strerror (nullptr);
        return nullptr;
    }
    if (large)
        // RF64 falls back to a plain WAV header when the file stays under 4 GB after all.
        sf_command (sink->handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return sink;
}

AudioFileSink::~AudioFileSink()
{
    if (handle != nullptr)
        sf_close (handle);
    // PendingFile removes the file when it was never put in place.
}

bool AudioFileSink::setTags (const Tags& newTags, juce::String& error)
{
    tags = newTags;
    // The tags are kept even when this fails, because close writes the rest of them after the
    // stream is closed.
    if (writeTagsBeforeAudio (handle, tags, format.file, error))
        return true;
    error = "cannot write " + target.getFullPathName() + ": " + error;
    return false;
}

bool AudioFileSink::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    const auto channels = block.getNumChannels();
    const auto frames = block.getNumSamples();
    const auto total = (size_t) (channels * frames);
    sf_count_t written = 0;

    // Samples are interleaved frame by frame into a reused buffer, as the writef calls expect:
    // sample i of channel ch goes to index i * channels + ch.
    if (format.word == WordLength::float32)
    {
        floatFrames.resize (total);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                floatFrames[(size_t) (i * channels + ch)] = block.getSample (ch, i);
        written = sf_writef_float (handle, floatFrames.data(), frames);
    }
    else
    {
        // libsndfile keeps the top bits of a 32-bit integer.
        const auto bits = bitsOf (format.word);
        // Example at 16 bits: scale 32768, shift 16. A sample of 0.5 gives step 16384, stored as
        // 16384 * 65536 = 1073741824, whose top 16 bits hold 16384. A sample of 1.0 would give
        // 32768 and is clamped to 32767; NaN becomes 0.
        const auto scale = std::ldexp (1.0, bits - 1);
        const auto shift = 32 - bits;
        intFrames.resize (total);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                auto step = std::nearbyint ((double) block.getSample (ch, i) * scale);
                step = std::isnan (step) ? 0.0 : juce::jlimit (-scale, scale - 1.0, step);
                intFrames[(size_t) (i * channels + ch)] = (int) ((std::int64_t) step * (1 << shift));
            }
        written = sf_writef_int (handle, intFrames.data(), frames);
    }

    // A short write reports the CheckedFile's own failure when it has one, and otherwise
    // libsndfile's message.
    if (written != frames)
    {
        error = "cannot write " + target.getFullPathName() + ": "
                + (file->ok() ? juce::String (sf_strerror (handle)) : file->failure());
        return false;
    }
    return true;
}

bool AudioFileSink::close (juce::String& error)
{
    // A second close, or a close after commit, does nothing and succeeds.
    if (handle == nullptr)
        return true;
    // finish runs only when sf_close succeeded. The handle is cleared either way, so the
    // destructor never closes it twice.
    const auto closed = sf_close (handle) == 0 && file->finish();
    handle = nullptr;
    const auto why = file->failure();
    // Assigning empty vectors frees the conversion buffers, which clear alone would keep
    // allocated.
    intFrames = std::vector<int>();
    floatFrames = std::vector<float>();
    if (! closed)
    {
        error = "cannot write " + target.getFullPathName() + ": finishing the file failed: " + why;
        return false;
    }
    // libFLAC makes room for a longer comment by writing the file anew
    // beside it and renaming that over it: it needs the file by a real name.
    if (format.file == FileFormat::flac && tags.values.count (TagKey::isrc) != 0 && ! temporary.giveName (error))
        return false;
    // The remaining tags are written by path into the closed temporary, before publish puts it in
    // place.
    if (writeTagsAfterClose (temporary.getFile(), tags, format.file, error))
        return true;
    // The user knows the file by its own name, not the temporary's.
    error = error.replace (temporary.getFile().getFullPathName(), target.getFullPathName());
    return false;
}

bool AudioFileSink::commit (juce::String& error)
{
    // publish is reached only after a successful close, so a file that failed to finish is not put
    // in place.
    if (! close (error))
        return false;
    return temporary.publish (error);
}
} // namespace render
