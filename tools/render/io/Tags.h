#pragma once

#include "tools/render/io/AudioFormats.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

struct sf_private_tag;

namespace render
{
// The tags a master carries over from its input.
enum class TagKey
{
    title,
    artist,
    album,
    date,
    comment,
    trackNumber,
    isrc,
    genre,
    copyright
};

// The descriptive tags of a file, and a WAV's broadcast extension (bext)
// chunk as libsndfile reads it, kept whole.
struct Tags
{
    std::map<TagKey, juce::String> values;
    // An SF_BROADCAST_INFO_VAR, empty when the file has none. Not a
    // juce::MemoryBlock: copying an empty one passes null to memcpy.
    std::vector<char> broadcastInfo;
    // What reading left out or changed (a tag cut to length, an ISRC that is
    // not one), by the tag it concerns: to be said, not written.
    std::vector<std::pair<TagKey, juce::String>> warnings;

    bool operator== (const Tags& other) const { return values == other.values && broadcastInfo == other.broadcastInfo; }
};

// "title", "track", "isrc": as --tag names them.
juce::String tagName (TagKey key);
std::optional<TagKey> tagNamed (const juce::String& name);
// "title, artist, album, date, comment, track, isrc, genre and copyright".
juce::String tagNames();

// Reads the tags of a WAV, AIFF or FLAC file: libsndfile's strings and bext
// chunk, libFLAC's Vorbis comments and TagLib's WAV INFO and ID3 chunks for
// what libsndfile does not read (ISRC, a WAV's IPRT track number, an AIFF's
// album, date and track). A tag longer than a master takes is cut, and an
// ISRC is checked as --tag checks one (an invalid one left out), each with a
// warning. A file without tags gives none; false only when it cannot be opened.
bool readTags (const juce::File& file, Tags& tags, juce::String& error);

// --tag KEY=VALUE: sets a tag, or clears it with an empty value. An ISRC is
// checked for its form (CC-XXX-YY-NNNNN, hyphens optional) and kept without
// hyphens. False with a message (to follow "--tag ").
bool applyTagAssignment (const juce::String& assignment, Tags& tags, juce::String& error);

// Writing, in two steps around the audio: libsndfile takes its strings and
// the bext chunk only before the first sample; what it cannot write goes in
// once the file is closed: a FLAC's ISRC through libFLAC, a WAV's ISRC (in
// its INFO list) and an AIFF's ID3 chunk (every tag) through TagLib.
bool writeTagsBeforeAudio (sf_private_tag* file, const Tags& tags, FileFormat format, juce::String& error);
bool writeTagsAfterClose (const juce::File& file, const Tags& tags, FileFormat format, juce::String& error);
} // namespace render
