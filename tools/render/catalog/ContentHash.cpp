/*
 * Hashes content with XXH3, either 128-bit as text or 64-bit as a number. A file is fed in fixed
 * chunks through a streaming state, so memory use does not grow with the file. In-memory bytes are
 * hashed in one call and give the same text format as a file with the same bytes.
 */
#include "tools/render/catalog/ContentHash.h"

// The hash compiled in: the program needs no library for it on a render node.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <memory>

namespace render
{
namespace
{
// One MiB per read.
constexpr size_t readChunk = 1 << 20;

juce::String hexOf (const XXH128_hash_t& hash)
{
    // The high half comes before the low half. Padding keeps each half at 16 digits when it has
    // leading zeros, so every result is 32 digits after the prefix.
    return "xxh3-128:" + juce::String::toHexString ((juce::int64) hash.high64).paddedLeft ('0', 16)
           + juce::String::toHexString ((juce::int64) hash.low64).paddedLeft ('0', 16);
}

// The deleter frees the hashing state on every return path, including the read failures below.
struct StateDeleter
{
    void operator() (XXH3_state_t* state) const { XXH3_freeState (state); }
};
} // namespace

std::optional<juce::String> contentHash (const juce::File& file, juce::String& error)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
    {
        error = "cannot read " + file.getFullPathName() + " (" + stream.getStatus().getErrorMessage() + ")";
        return std::nullopt;
    }
    std::unique_ptr<XXH3_state_t, StateDeleter> state (XXH3_createState());
    if (state == nullptr || XXH3_128bits_reset (state.get()) != XXH_OK)
    {
        error = "out of memory while reading " + file.getFullPathName();
        return std::nullopt;
    }
    juce::HeapBlock<char> buffer (readChunk);
    for (;;)
    {
        const auto got = stream.read (buffer.get(), (int) readChunk);
        // A failed read ends without a hash, so a file that is read only in part never gets one.
        if (got < 0 || stream.getStatus().failed())
        {
            error = "cannot read " + file.getFullPathName() + " to the end";
            return std::nullopt;
        }
        // A read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        XXH3_128bits_update (state.get(), buffer.get(), (size_t) got);
    }
    return hexOf (XXH3_128bits_digest (state.get()));
}

juce::String contentHash (const void* data, size_t size)
{
    return hexOf (XXH3_128bits (data, size));
}

std::uint64_t stableHash64 (const void* data, size_t size)
{
    return XXH3_64bits (data, size);
}
} // namespace render
