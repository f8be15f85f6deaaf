#pragma once

#include <juce_core/juce_core.h>

namespace render
{
// The names in one folder. JUCE's directory iterator makes text of every
// name it meets, and a name that is not UTF-8 overflowed its buffer; this
// reads names as bytes and makes files only of those that are text.
struct FolderListing
{
    juce::Array<juce::File> entries; // files, folders and links alike, "." and ".." left out
    // Names that are not UTF-8 and so cannot be named as a juce::File, in
    // full, with U+FFFD for each byte that is not text; a folder's ends in '/'.
    juce::StringArray notText;
};

FolderListing listFolder (const juce::File& folder);
} // namespace render
