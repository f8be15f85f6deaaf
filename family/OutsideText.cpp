/*
 * Checks byte strings against strict UTF-8 before they become juce::String, repairs them where
 * needed, and escapes control characters for terminal output. sequenceLength is the one validator.
 * isUtf8 walks it to the end; validUtf8 copies each well-formed sequence and swaps each other byte
 * for U+FFFD. textFromBytes takes the fast path when no repair is needed. makeEnvironmentText runs
 * validUtf8 over environment values and uses only std::string, so it can run before JUCE starts.
 */
#include "family/OutsideText.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <unistd.h>
extern char** environ;
#endif

namespace
{
// The length of the well-formed sequence that starts at bytes[0], or 0.
std::size_t sequenceLength (const unsigned char* bytes, std::size_t size) noexcept
{
    // A NUL lead byte matches none of the ranges and falls to the final else, so it counts as
    // ill-formed.
    const auto lead = bytes[0];
    if (lead >= 0x01 && lead <= 0x7f)
        return 1;

    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    // Lead bytes 0x80 to 0xc1 are rejected: they are stray continuation bytes or the start of an
    // overlong two-byte form.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong form
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogate
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;  // no overlong form
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
    }
    else
        return 0;

    // The size check runs first. A sequence cut off at the end, such as E2 82 as the last two
    // bytes, returns 0 without any byte past size being read.
    if (length > size || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;
    return length;
}

juce::String textOfValidBytes (const char* bytes, std::size_t size)
{
    // An empty range gives an empty string without forming pointers into it.
    return size == 0 ? juce::String()
                     : juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}
} // namespace

namespace family
{
bool isUtf8 (const char* bytes, std::size_t size) noexcept
{
    const auto* data = reinterpret_cast<const unsigned char*> (bytes);
    for (std::size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (data + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool isUtf8 (const char* text) noexcept
{
    // A null pointer counts as well-formed.
    return text == nullptr || isUtf8 (text, std::strlen (text));
}

// Kept free of juce::String: the environment is mended before main.
std::string validUtf8 (const char* bytes, std::size_t size)
{
    static constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD
    const auto* data = reinterpret_cast<const unsigned char*> (bytes);
    std::string valid;
    valid.reserve (size + 16);
    for (std::size_t i = 0; i < size;)
    {
        // An ill-formed byte is replaced on its own and the scan moves on by one byte. E2 82 at
        // the end therefore becomes two U+FFFD.
        if (const auto length = sequenceLength (data + i, size - i); length > 0)
        {
            valid.append (bytes + i, length);
            i += length;
        }
        else
        {
            valid.append (replacement);
            ++i;
        }
    }
    return valid;
}

juce::String textFromBytes (const char* bytes, std::size_t size)
{
    if (bytes == nullptr)
        return {};
    // Valid input goes straight to JUCE and skips building the repaired copy.
    if (isUtf8 (bytes, size))
        return textOfValidBytes (bytes, size);
    const auto valid = validUtf8 (bytes, size);
    return textOfValidBytes (valid.data(), valid.size());
}

juce::String textFromBytes (const char* text)
{
    return text == nullptr ? juce::String() : textFromBytes (text, std::strlen (text));
}

juce::String textFromBytes (const std::string& bytes)
{
    return textFromBytes (bytes.data(), bytes.size());
}

juce::String withControlsEscaped (const juce::String& text, bool keepLines)
{
    const auto isControl = [keepLines] (juce::juce_wchar c)
    {
        if (keepLines && (c == '\n' || c == '\t'))
            return false;
        return c < 0x20 || (c >= 0x7f && c <= 0x9f);
    };

    auto p = text.getCharPointer();
    auto anyControl = false;
    // A first pass looks for any character that needs escaping. Text without one is returned as it
    // is, and no new string is built.
    for (auto q = p; ! q.isEmpty() && ! anyControl;)
        anyControl = isControl (q.getAndAdvance());
    if (! anyControl)
        return text;

    juce::String shown;
    shown.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        // Escapes use lowercase hex padded to two digits: ESC gives \x1b, a tab without keepLines
        // gives \x09, and U+0085 gives \x85.
        if (isControl (c))
            shown << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            shown << juce::String::charToString (c);
    }
    return shown;
}

void makeEnvironmentText()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    std::vector<std::pair<std::string, std::string>> replaced;
    // Entries without an = are skipped, and the name is copied as bytes up to the first =.
    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (const auto* equals = std::strchr (*entry, '='); equals != nullptr && ! isUtf8 (equals + 1))
            replaced.emplace_back (std::string (const_cast<const char*> (*entry), equals),
                                   validUtf8 (equals + 1, std::strlen (equals + 1)));
    // Set after the walk: setenv may move the array being walked.
    for (const auto& [name, value] : replaced)
        ::setenv (name.c_str(), value.c_str(), 1);
#endif
}
} // namespace family
