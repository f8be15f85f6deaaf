/*
 * Wraps a C stdio stream opened for writing so that each write, seek, flush or close failure is
 * remembered with the errno of the first one, and finish() reports whether anything failed. The
 * platform helpers give wide-character paths and 64-bit offsets on Windows and off_t offsets
 * elsewhere. writeFileAtomically() writes a memory block through a CheckedFile into a PendingFile
 * and publishes it only when finish() succeeds.
 */
#include "tools/render/io/CheckedFile.h"

#include "tools/render/io/AudioFileSink.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/io/PendingFile.h"

#include <cerrno>
#include <cstring>

namespace render
{
namespace
{
std::FILE* openForWriting (const juce::File& file)
{
#if defined(_WIN32)
    return _wfopen (file.getFullPathName().toWideCharPointer(), L"w+b");
#else
    // "w+b" creates or truncates the file and also allows reading, which read() and length() rely
    // on.
    return std::fopen (file.getFullPathName().toRawUTF8(), "w+b");
#endif
}

int seekTo (std::FILE* stream, juce::int64 position, int whence)
{
#if defined(_WIN32)
    return _fseeki64 (stream, position, whence);
#else
    return fseeko (stream, (off_t) position, whence);
#endif
}

juce::int64 positionOf (std::FILE* stream)
{
#if defined(_WIN32)
    return _ftelli64 (stream);
#else
    return (juce::int64) ftello (stream);
#endif
}
} // namespace

CheckedFile::CheckedFile (const juce::File& file)
    : stream (openForWriting (file))
{
}

CheckedFile::~CheckedFile()
{
    if (stream != nullptr)
        std::fclose (stream);
}

std::size_t CheckedFile::write (const void* data, std::size_t bytes)
{
    if (stream == nullptr)
        return 0;
    const auto written = std::fwrite (data, 1, bytes, stream);
    // A short write counts as a failure.
    noteFailure (written != bytes);
    return written;
}

std::size_t CheckedFile::read (void* data, std::size_t bytes)
{
    return stream != nullptr ? std::fread (data, 1, bytes, stream) : 0;
}

bool CheckedFile::seek (juce::int64 position)
{
    // Moving flushes what is buffered, so a seek can be where a write fails.
    const auto moved = stream != nullptr && seekTo (stream, position, SEEK_SET) == 0 && ! std::ferror (stream);
    noteFailure (! moved);
    return moved;
}

juce::int64 CheckedFile::tell() const
{
    return stream != nullptr ? positionOf (stream) : -1;
}

juce::int64 CheckedFile::length()
{
    if (stream == nullptr)
        return -1;
    const auto here = positionOf (stream);
    // Moves to the end and back, returning through seek() so that a failed return is recorded.
    if (seekTo (stream, 0, SEEK_END) != 0)
        return -1;
    const auto end = positionOf (stream);
    seek (here);
    return end;
}

bool CheckedFile::finish()
{
    if (stream == nullptr)
        return false;
    const auto flushed = std::fflush (stream) == 0 && ! std::ferror (stream);
    noteFailure (! flushed);
    // The stream is closed even after a failed flush, and cleared so the destructor does not close
    // it again.
    const auto closed = std::fclose (stream) == 0;
    stream = nullptr;
    noteFailure (! closed);
    return ! failed;
}

void CheckedFile::noteFailure (bool failedNow)
{
    // Only the first failure is kept, so errno from later calls cannot replace its cause.
    if (! failedNow || failed)
        return;
    failed = true;
    failedWith = errno;
}

juce::String CheckedFile::failure() const
{
    // When no errno was set, the message falls back to a likely cause.
    return failedWith != 0 ? juce::String (std::strerror (failedWith)) : juce::String ("the disk may be full");
}

bool writeFileAtomically (const juce::File& named, const juce::MemoryBlock& data, juce::String& error)
{
    // The check, the temporary file and the publish all use the path followLinks returns.
    const auto file = followLinks (named);
    if (error = checkWritable (file); error.isNotEmpty())
        return false;

    PendingFile temp (file);
    CheckedFile out (temp.getFile());
    if (! temp.openedOk() || ! out.openedOk())
    {
        error = "cannot write " + file.getFullPathName() + ": a temporary file beside it could not be created";
        return false;
    }
    out.write (data.getData(), data.getSize());
    // A failed write is recorded and surfaces here, together with failures that appear only on
    // flush or close.
    if (! out.finish())
    {
        error = "cannot write " + file.getFullPathName() + ": " + out.failure();
        return false;
    }
    return temp.publish (error);
}
} // namespace render
