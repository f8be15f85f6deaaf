#pragma once

#include <juce_core/juce_core.h>

// Settings files are read with JUCE's XML parser, which recurses once per
// level of nesting, and a plug-in state kept in one with JUCE's base64
// decoder, which sizes its buffer from the text's own length field. A file
// nested 300,000 levels deep, or a state stored as "-5.AAAA", ended every
// program that read it. A file is checked first, with a parser built for
// hostile input, and a damaged one is never handed to JUCE.
namespace family
{
// A settings file as the plug-in or the Standalone writes it is a few KB and
// four levels deep; these leave room for far larger ones.
inline constexpr juce::int64 maxSettingsBytes = 1 << 20;
inline constexpr int maxSettingsDepth = 32;
inline constexpr int maxSettingsElements = 10000;

// Reads a settings file whole, or says why it may not be: anything but a
// regular file (a folder, a named pipe, a device), or one larger than
// maxSettingsBytes. A missing file reads as empty, with no fault.
juce::String readSettingsBytes (const juce::File& file, juce::MemoryBlock& bytes);

// Why the file may not be read, or an empty string when it may (a missing
// file may: every key takes its default). The values under stateKeys must
// be plug-in states as JUCE's wrappers store them.
juce::String findSettingsFault (const juce::File& file, const juce::StringArray& stateKeys = {});

enum class SettingsFileStatus
{
    usable,   // fine as it is, or absent
    setAside, // damaged, and moved out of the way
    unusable  // damaged and could not be moved: it must not be read
};

// Checks the file and moves a damaged one to a name beside it (the name with
// ".damaged" added, or ".damaged-2" and on when that is taken), saying so
// once on standard error, and in `notice` too where one is given, for a
// program that can show it.
SettingsFileStatus
    setAsideIfDamaged (const juce::File& file, const juce::StringArray& stateKeys = {}, juce::String* notice = nullptr);
} // namespace family
