#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

// JUCE's strings assume well-formed UTF-8: built from anything else, they
// size their buffer by one reading of the bytes and copy by another, and a
// stray byte such as 0x80 writes past the end. Every byte string from
// outside the program (an argument, a file name, a tag, the environment)
// becomes text only through these.
namespace family
{
// True when the bytes are well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF, no NUL.
constexpr juce::juce_wchar replacementCharacter = 0xfffd;

bool isUtf8 (const char* bytes, std::size_t size) noexcept;
bool isUtf8 (const char* text) noexcept;

// The bytes as text, each byte that is not part of a well-formed sequence
// (and each NUL) replaced by U+FFFD. A null pointer gives an empty string.
juce::String textFromBytes (const char* bytes, std::size_t size);
juce::String textFromBytes (const char* text);
juce::String textFromBytes (const std::string& bytes);
// The same as bytes, for code that runs before JUCE may be used.
std::string validUtf8 (const char* bytes, std::size_t size);

// The text as a terminal should show it: control characters (C0, DEL, C1)
// as \xNN, so that a name cannot retitle, clear or move the terminal.
// Line feeds and tabs stay when keepLines is set.
juce::String withControlsEscaped (const juce::String& text, bool keepLines = true);

// Gives each environment variable whose value is not UTF-8 its text as
// above instead, before anything (JUCE among them: HOME, TMPDIR, USER, LANG)
// reads it as text. Call it first in main, before any thread starts.
void makeEnvironmentText();
} // namespace family
