#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

namespace render
{
// A file written through the C library, every write checked: a write that
// does not go through in full (a full disk, a quota, a file size limit) is
// remembered, and finish() says so, however many writes later and whoever made
// them. juce::FileOutputStream drops a short write; libraries that write
// through callbacks (libsndfile's virtual I/O) lose it too unless the callback
// keeps it.
class CheckedFile
{
public:
    // Creates or truncates the file, open to read and write.
    explicit CheckedFile (const juce::File& file);
    ~CheckedFile();

    CheckedFile (const CheckedFile&) = delete;
    CheckedFile& operator= (const CheckedFile&) = delete;

    bool openedOk() const { return stream != nullptr; }
    // False once any write, seek or the final flush has failed.
    bool ok() const { return stream != nullptr && ! failed; }

    std::size_t write (const void* data, std::size_t bytes);
    std::size_t read (void* data, std::size_t bytes);
    bool seek (juce::int64 position);
    juce::int64 tell() const;
    juce::int64 length();

    // Flushes and closes; true only when every byte reached the file.
    bool finish();

    // Why the first write that failed did: "No space left on device".
    juce::String failure() const;

private:
    void noteFailure (bool failedNow);

    std::FILE* stream = nullptr;
    bool failed = false;
    int failedWith = 0; // errno
};

// Writes data to file through a temporary beside it, replacing the file only
// once every byte is written; false with a message naming the file, and no
// temporary left, otherwise. A link is written through.
bool writeFileAtomically (const juce::File& file, const juce::MemoryBlock& data, juce::String& error);
} // namespace render
