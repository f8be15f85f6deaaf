#include "family/StateText.h"

#include <cstdint>
#include <cstring>

namespace
{
// The characters JUCE's MemoryBlock::toBase64Encoding writes, in order.
constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

// Enough for any length up to maxBlobBytes, and few enough that the number
// cannot overflow while it is read.
constexpr std::size_t mostLengthDigits = 10;

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

namespace family::StateText
{
bool isWellFormed (const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return false;
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (std::size_t) (zero - text);

    std::size_t at = 0;
    std::uint64_t bytes = 0;
    for (; at < length && isDigit (text[at]); ++at)
    {
        if (at == mostLengthDigits)
            return false;
        bytes = bytes * 10 + (std::uint64_t) (text[at] - '0');
    }
    if (at == 0 || at == length || text[at] != '.' || bytes > maxBlobBytes)
        return false;

    const std::uint64_t characters = (bytes * 8 + 5) / 6;
    if (length - at - 1 != characters)
        return false;

    for (++at; at < length; ++at)
        if (std::strchr (alphabet, text[at]) == nullptr)
            return false;
    return true;
}
} // namespace family::StateText
