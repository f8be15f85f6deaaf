#include "tools/render/io/Tags.h"

#include "family/OutsideText.h"

#include <FLAC/metadata.h>
#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <cstring>

namespace render
{
namespace
{
// Room for a long coding history; libsndfile takes a chunk under 16 KB.
using BroadcastInfo = SF_BROADCAST_INFO_VAR (8192);
constexpr int longestTag = 1000;
// What the bext chunk's loudness fields hold when no figure is given.
constexpr short loudnessNotGiven = 0x7fff;

struct TagField
{
    TagKey key;
    const char* name;   // as --tag takes it
    int sndfileString;  // libsndfile's SF_STR_*, 0 when it has none
    const char* vorbis; // the FLAC Vorbis comment's field, also TagLib's property name
};

// libsndfile writes every string in WAV (LIST/INFO) and FLAC, and title,
// artist, comment and copyright in AIFF (NAME, AUTH, ANNO, "(c) ").
constexpr TagField fields[] = {
    { TagKey::title, "title", SF_STR_TITLE, "TITLE" },
    { TagKey::artist, "artist", SF_STR_ARTIST, "ARTIST" },
    { TagKey::album, "album", SF_STR_ALBUM, "ALBUM" },
    { TagKey::date, "date", SF_STR_DATE, "DATE" },
    { TagKey::comment, "comment", SF_STR_COMMENT, "COMMENT" },
    { TagKey::trackNumber, "track", SF_STR_TRACKNUMBER, "TRACKNUMBER" },
    { TagKey::isrc, "isrc", 0, "ISRC" },
    { TagKey::genre, "genre", SF_STR_GENRE, "GENRE" },
    { TagKey::copyright, "copyright", SF_STR_COPYRIGHT, "COPYRIGHT" },
};

const TagField& fieldOf (TagKey key)
{
    for (const auto& f : fields)
        if (f.key == key)
            return f;
    return fields[0];
}

bool heldBySndfile (TagKey key, FileFormat format)
{
    if (fieldOf (key).sndfileString == 0)
        return false;
    if (format != FileFormat::aiff)
        return true;
    return key == TagKey::title || key == TagKey::artist || key == TagKey::comment || key == TagKey::copyright;
}

juce::String fromTagLib (const TagLib::String& text)
{
    return family::textFromBytes (text.to8Bit (true));
}

TagLib::String toTagLib (const juce::String& text)
{
    return TagLib::String (text.toRawUTF8(), TagLib::String::UTF8);
}

// Fills the tags not read yet from a TagLib property map (ID3, INFO).
void addProperties (const TagLib::PropertyMap& properties, Tags& tags)
{
    for (const auto& f : fields)
        if (tags.values.count (f.key) == 0)
            if (const auto it = properties.find (f.vorbis); it != properties.end() && ! it->second.isEmpty())
                if (const auto value = fromTagLib (it->second.front()); value.isNotEmpty())
                    tags.values[f.key] = value;
}

// A WAV's LIST/INFO fields by their ids; IPRT is where ffmpeg and TagLib
// keep the track number, ITRK where libsndfile does.
constexpr std::pair<TagKey, const char*> infoFields[] = {
    { TagKey::title, "INAM" },       { TagKey::artist, "IART" },  { TagKey::album, "IPRD" },
    { TagKey::date, "ICRD" },        { TagKey::comment, "ICMT" }, { TagKey::trackNumber, "ITRK" },
    { TagKey::trackNumber, "IPRT" }, { TagKey::genre, "IGNR" },   { TagKey::copyright, "ICOP" },
    { TagKey::isrc, "ISRC" },
};

// What libsndfile leaves out: of a WAV's INFO list its ISRC, its IPRT and
// any string too long for it (and those after it), and its ID3 chunk; an
// AIFF's ID3 chunk.
void readWithTagLib (const juce::File& file, FileFormat format, Tags& tags)
{
    const auto path = file.getFullPathName().toRawUTF8();
    if (format == FileFormat::wav)
    {
        TagLib::RIFF::WAV::File wav (path, false);
        if (! wav.isValid())
            return;
        if (wav.hasInfoTag())
            for (const auto& [key, id] : infoFields)
            {
                // INFO holds bytes; TagLib reads them as Latin-1, which gives them back unchanged.
                const auto text = wav.InfoTag()->fieldText (id).to8Bit (false);
                const auto value = family::textFromBytes (text.data(), text.size());
                // libsndfile leaves out a long string, and the ones after it.
                if (const auto known = tags.values.find (key);
                    value.isNotEmpty() && (known == tags.values.end() || known->second.length() < value.length()))
                    tags.values[key] = value;
            }
        if (wav.hasID3v2Tag())
            addProperties (wav.ID3v2Tag()->properties(), tags);
    }
    else if (format == FileFormat::aiff)
    {
        TagLib::RIFF::AIFF::File aiff (path, false);
        if (aiff.isValid() && aiff.hasID3v2Tag())
            addProperties (aiff.tag()->properties(), tags);
    }
}

// TagLib does not check its own writes: a chunk that did not fit leaves the
// file shorter than its chunks say, or its RIFF or FORM header out of step
// with them. (TagLib does not write RF64, which keeps its sizes elsewhere.)
bool chunksFillTheFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    char header[12] = {};
    if (! in.openedOk() || in.read (header, 12) != 12)
        return false;
    const auto id = juce::String (header, 4);
    if (id == "RF64")
        return true;
    if (id != "RIFF" && id != "FORM")
        return false;
    const auto bigEndian = id == "FORM";
    const auto sizeAt = [bigEndian] (const char* bytes)
    {
        return (juce::int64) (bigEndian ? juce::ByteOrder::bigEndianInt (bytes)
                                        : juce::ByteOrder::littleEndianInt (bytes));
    };
    const auto length = in.getTotalLength();
    if (sizeAt (header + 4) + 8 != length)
        return false;
    juce::int64 position = 12;
    while (position + 8 <= length)
    {
        char chunk[8] = {};
        if (! in.setPosition (position) || in.read (chunk, 8) != 8)
            return false;
        const auto size = sizeAt (chunk + 4);
        position += 8 + size + (size & 1);
    }
    // The last chunk may end on an odd byte without its pad.
    return position == length || position == length + 1;
}

bool writeWithTagLib (const juce::File& file, const Tags& tags, FileFormat format, juce::String& error)
{
    const auto path = file.getFullPathName().toRawUTF8();
    bool ok = true;
    if (format == FileFormat::wav)
    {
        const auto isrc = tags.values.find (TagKey::isrc);
        if (isrc == tags.values.end())
            return true;
        // TagLib reads plain RIFF only; a WAV past 4 GB (RF64) keeps its ISRC out.
        TagLib::RIFF::WAV::File wav (path, false);
        if (! wav.isValid())
            return true;
        wav.InfoTag()->setFieldText ("ISRC", toTagLib (isrc->second));
        ok = wav.save (TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone);
    }
    else if (format == FileFormat::aiff)
    {
        if (tags.values.empty())
            return true;
        TagLib::RIFF::AIFF::File aiff (path, false);
        TagLib::PropertyMap properties;
        for (const auto& [key, value] : tags.values)
            properties.insert (fieldOf (key).vorbis, TagLib::StringList (toTagLib (value)));
        ok = aiff.isValid();
        if (ok)
        {
            aiff.tag()->setProperties (properties);
            ok = aiff.save();
        }
    }
    if (! ok || ! chunksFillTheFile (file))
    {
        error = "cannot write the tags into " + file.getFullPathName() + " (disk full?)";
        return false;
    }
    return true;
}

// "CC-XXX-YY-NNNNN": country, registrant, year, designation.
bool isIsrc (const juce::String& text)
{
    if (text.length() != 12)
        return false;
    const auto letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    return text.substring (0, 2).containsOnly (letters) && text.substring (2, 5).containsOnly (alnum)
           && text.substring (5).containsOnly ("0123456789");
}

// An ISRC as the master stores it: without hyphens, in capitals.
juce::String normalisedIsrc (const juce::String& text)
{
    return text.trim().removeCharacters ("-").toUpperCase();
}

// What a master can carry of the tags read: each cut to the length a master
// takes and an ISRC in its stored form, with a word for whatever changed.
void checkCarried (const juce::File& file, Tags& tags)
{
    for (auto it = tags.values.begin(); it != tags.values.end();)
    {
        const auto name = tagName (it->first);
        auto& value = it->second;
        if (it->first == TagKey::isrc)
        {
            const auto isrc = normalisedIsrc (value);
            if (! isIsrc (isrc))
            {
                tags.warnings.emplace_back (it->first,
                                            "the ISRC '" + value.substring (0, 40) + "' of " + file.getFullPathName()
                                                + " is not one (CC-XXX-YY-NNNNN); the master goes without it");
                it = tags.values.erase (it);
                continue;
            }
            value = isrc;
        }
        if (value.length() > longestTag)
        {
            tags.warnings.emplace_back (it->first,
                                        "the " + name + " tag of " + file.getFullPathName() + " is "
                                            + juce::String (value.length()) + " characters long; the master keeps "
                                            + "its first " + juce::String (longestTag));
            value = value.substring (0, longestTag);
        }
        ++it;
    }
}

// Every field of a FLAC file's Vorbis comments that the table names; libsndfile
// reads only some (not ISRC, nor COMMENT as other programs write it).
void readFlacComments (const juce::File& file, Tags& tags)
{
    FLAC__StreamMetadata* block = nullptr;
    if (! FLAC__metadata_get_tags (file.getFullPathName().toRawUTF8(), &block) || block == nullptr)
        return;
    const auto find = [block] (const char* field) -> juce::String
    {
        const auto index = FLAC__metadata_object_vorbiscomment_find_entry_from (block, 0, field);
        if (index < 0)
            return {};
        const auto& entry = block->data.vorbis_comment.comments[index];
        const auto text = family::textFromBytes ((const char*) entry.entry, entry.length);
        return text.fromFirstOccurrenceOf ("=", false, false);
    };
    for (const auto& f : fields)
    {
        auto value = find (f.vorbis);
        if (value.isEmpty() && f.key == TagKey::comment)
            value = find ("DESCRIPTION");
        if (value.isNotEmpty())
            tags.values[f.key] = value;
    }
    FLAC__metadata_object_delete (block);
}

// The bytes before a FLAC file's first audio frame: its marker and metadata.
juce::int64 flacMetadataBytes (FLAC__Metadata_Chain* chain)
{
    juce::int64 bytes = 4;
    auto* it = FLAC__metadata_iterator_new();
    if (it == nullptr)
        return -1;
    FLAC__metadata_iterator_init (it, chain);
    do
        bytes += 4 + FLAC__metadata_iterator_get_block (it)->length;
    while (FLAC__metadata_iterator_next (it));
    FLAC__metadata_iterator_delete (it);
    return bytes;
}

// libFLAC does not check every write when it rewrites a file whose metadata
// grew: the audio after the metadata must have come through whole.
bool flacAudioKept (const juce::File& file, juce::int64 audioBytes)
{
    auto* chain = FLAC__metadata_chain_new();
    const auto read = chain != nullptr && FLAC__metadata_chain_read (chain, file.getFullPathName().toRawUTF8());
    const auto kept = read && file.getSize() == flacMetadataBytes (chain) + audioBytes;
    if (chain != nullptr)
        FLAC__metadata_chain_delete (chain);
    return kept;
}

// Sets (or, for an empty value, removes) one Vorbis comment of a finished FLAC file.
bool setFlacComment (const juce::File& file, const char* field, const juce::String& value, juce::String& error)
{
    auto* chain = FLAC__metadata_chain_new();
    auto* it = FLAC__metadata_iterator_new();
    bool ok =
        chain != nullptr && it != nullptr && FLAC__metadata_chain_read (chain, file.getFullPathName().toRawUTF8());
    FLAC__StreamMetadata* comments = nullptr;
    const auto audioBytes = ok ? file.getSize() - flacMetadataBytes (chain) : 0;
    bool fits = true;
    if (ok)
    {
        FLAC__metadata_iterator_init (it, chain);
        do
            if (FLAC__metadata_iterator_get_block_type (it) == FLAC__METADATA_TYPE_VORBIS_COMMENT)
                comments = FLAC__metadata_iterator_get_block (it);
        while (comments == nullptr && FLAC__metadata_iterator_next (it));
        if (comments == nullptr)
        {
            comments = FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT);
            ok = comments != nullptr && FLAC__metadata_iterator_insert_block_after (it, comments);
        }
    }
    if (ok)
    {
        FLAC__metadata_object_vorbiscomment_remove_entries_matching (comments, field);
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (value.isNotEmpty())
            ok = FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair (&entry, field, value.toRawUTF8())
                 && FLAC__metadata_object_vorbiscomment_append_comment (comments, entry, false);
    }
    if (ok)
    {
        FLAC__metadata_chain_sort_padding (chain);
        ok = FLAC__metadata_chain_write (chain, true, false);
        fits = ! ok || flacAudioKept (file, audioBytes);
    }
    if (! fits)
        error = "cannot write the " + juce::String (field) + " tag into " + file.getFullPathName()
                + ": the file did not fit (disk full?)";
    else if (! ok)
        error = "cannot write the " + juce::String (field) + " tag into " + file.getFullPathName() + ": "
                + (chain != nullptr ? FLAC__Metadata_ChainStatusString[FLAC__metadata_chain_status (chain)]
                                    : "out of memory");
    if (it != nullptr)
        FLAC__metadata_iterator_delete (it);
    if (chain != nullptr)
        FLAC__metadata_chain_delete (chain);
    return ok && fits;
}
} // namespace

juce::String tagName (TagKey key)
{
    return fieldOf (key).name;
}

std::optional<TagKey> tagNamed (const juce::String& name)
{
    for (const auto& f : fields)
        if (name.trim().equalsIgnoreCase (f.name))
            return f.key;
    return {};
}

juce::String tagNames()
{
    juce::StringArray names;
    for (const auto& f : fields)
        names.add (f.name);
    return names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
}

bool readTags (const juce::File& file, Tags& tags, juce::String& error)
{
    tags = {};
    SF_INFO info{};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
    {
        error = "cannot read the tags of " + file.getFullPathName() + ": " + sf_strerror (nullptr);
        return false;
    }
    for (const auto& f : fields)
        if (f.sndfileString != 0)
            if (const auto* text = sf_get_string (handle, f.sndfileString); text != nullptr && *text != 0)
                tags.values[f.key] = family::textFromBytes (text);
    BroadcastInfo bext{};
    if (sf_command (handle, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE)
        tags.broadcastInfo.assign ((const char*) &bext, (const char*) &bext + sizeof (bext));
    const auto type = info.format & SF_FORMAT_TYPEMASK;
    sf_close (handle);

    if (type == SF_FORMAT_FLAC)
        readFlacComments (file, tags);
    else if (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX)
        readWithTagLib (file, FileFormat::wav, tags);
    else if (type == SF_FORMAT_AIFF)
        readWithTagLib (file, FileFormat::aiff, tags);
    checkCarried (file, tags);
    return true;
}

bool applyTagAssignment (const juce::String& assignment, Tags& tags, juce::String& error)
{
    const auto name = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    auto value = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    const auto key = tagNamed (name);
    if (! assignment.contains ("=") || ! key)
    {
        error = "takes KEY=VALUE (an empty VALUE clears the tag) with KEY one of " + tagNames() + "; got '" + assignment
                + "'";
        return false;
    }
    if (value.length() > longestTag)
    {
        error = name + " is longer than " + juce::String (longestTag) + " characters";
        return false;
    }
    if (*key == TagKey::isrc && value.isNotEmpty())
    {
        value = normalisedIsrc (value);
        if (! isIsrc (value))
        {
            error = "isrc takes an ISRC of 12 characters, CC-XXX-YY-NNNNN (country, registrant, year, "
                    "number), e.g. GB-XYZ-24-00001; got '"
                    + assignment.fromFirstOccurrenceOf ("=", false, false).trim() + "'";
            return false;
        }
    }
    if (value.isEmpty())
        tags.values.erase (*key);
    else
        tags.values[*key] = value;
    return true;
}

bool writeTagsBeforeAudio (sf_private_tag* file, const Tags& tags, FileFormat format, juce::String& error)
{
    for (const auto& [key, value] : tags.values)
        if (heldBySndfile (key, format) && sf_set_string (file, fieldOf (key).sndfileString, value.toRawUTF8()) != 0)
        {
            error = "cannot write the " + tagName (key) + " tag: " + sf_strerror (file);
            return false;
        }
    if (format == FileFormat::wav && tags.broadcastInfo.size() == sizeof (BroadcastInfo))
    {
        BroadcastInfo bext;
        std::memcpy (&bext, tags.broadcastInfo.data(), sizeof (bext));
        // The input's loudness figures do not describe the master; they are
        // known only once it is written, after libsndfile has taken the
        // chunk, so they go out marked as not given.
        bext.loudness_value = bext.loudness_range = bext.max_true_peak_level = loudnessNotGiven;
        bext.max_momentary_loudness = bext.max_shortterm_loudness = loudnessNotGiven;
        bext.coding_history_size = (uint32_t) strnlen (bext.coding_history, sizeof (bext.coding_history) - 1);
        bext.coding_history[bext.coding_history_size] = 0;
        if (sf_command (file, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)) != SF_TRUE)
        {
            error = "cannot write the broadcast extension (bext) chunk: " + juce::String (sf_strerror (file));
            return false;
        }
    }
    return true;
}

bool writeTagsAfterClose (const juce::File& file, const Tags& tags, FileFormat format, juce::String& error)
{
    if (format != FileFormat::flac)
        return writeWithTagLib (file, tags, format, error);
    const auto isrc = tags.values.find (TagKey::isrc);
    if (isrc == tags.values.end())
        return true;
    return setFlacComment (file, fieldOf (TagKey::isrc).vorbis, isrc->second, error);
}
} // namespace render
