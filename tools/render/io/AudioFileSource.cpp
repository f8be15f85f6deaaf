/*
 * Reads mono or stereo WAV, AIFF and FLAC files through libsndfile in fixed chunks of chunkFrames
 * interleaved frames, which read() then splits into the caller's per-channel blocks. open() checks
 * the file, records its format, word length, the frame count libsndfile reports and the larger
 * count its header announces, probes for one frame, then rewinds. decodeChunk() is the only place
 * that asks the decoder for frames: it caps each request at the expected or damaged end, records
 * where a decode error struck, and silences non-finite samples through silenceNonfinite(). seek()
 * reopens, or seeks to a chunk boundary, and decodes forward, so chunks always line up with those
 * of a read from the start.
 */
#include "tools/render/io/AudioFileSource.h"

#include "family/OutsideText.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace render
{
namespace
{
// open() refuses any file with more channels than this.
constexpr int maxChannels = 2;
// A WAV data size written before the length was known: "up to the end".
constexpr juce::int64 unknownWavSize = 0xFFFFFFFF;

// Maps libsndfile's container bits to the three formats read: RF64 and W64 count as WAV, and any
// other container gives nothing, which open() reports as unreadable.
std::optional<FileFormat> containerOf (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
            return FileFormat::wav;
        case SF_FORMAT_AIFF:
            return FileFormat::aiff;
        case SF_FORMAT_FLAC:
            return FileFormat::flac;
        default:
            return {};
    }
}

// The word length the output keeps by default: floats stay floats, 32-bit
// integers become 24-bit, anything narrower 16-bit.
WordLength wordLengthOf (int format)
{
    // 8-bit, u-law and A-law data fall to the default and are kept at 16 bits.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return WordLength::float32;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return WordLength::int24;
        default:
            return WordLength::int16;
    }
}

// Bytes one stored sample takes, used to turn a WAV data size from the log into frames; subtypes
// not listed, such as float and 32-bit PCM, take 4.
int bytesPerSample (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 4;
    }
}

// libsndfile quietly shortens a WAV or AIFF whose header announces more than
// the file holds and notes the announced size only in its log, so the frames
// announced are read back from there. Zero when the log names nothing more.
juce::int64 announcedInLog (SNDFILE* file, const SF_INFO& info)
{
    // The zero fill and the strnlen bound keep the text inside the buffer whether or not the log
    // ends within it.
    char log[8192] = {};
    sf_command (file, SFC_GET_LOG_INFO, log, sizeof (log));
    const auto text = family::textFromBytes (log, ::strnlen (log, sizeof (log)));

    // Reads the integer right after the marker's first occurrence, or 0 when the marker is absent.
    const auto numberAfter = [&] (const juce::String& marker) -> juce::int64
    {
        const auto at = text.indexOf (marker);
        return at < 0 ? 0 : text.substring (at + marker.length()).getLargeIntValue();
    };

    // An AIFF's log names frames directly; a WAV's names a byte count that is divided below.
    if (containerOf (info.format) == FileFormat::aiff)
        return numberAfter ("Frame count read from 'COMM' chunk (");

    // "data : 40000 (should be 20000)"
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().startsWith ("data :") && line.contains ("should be"))
        {
            // For the line above, a 16-bit stereo WAV reads 40000 bytes, which gives 40000 / (2 ×
            // 2) = 10000 frames announced.
            const auto bytes = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
            // Neither an open-ended size nor a zero size claims any missing audio.
            if (bytes == unknownWavSize || bytes == 0)
                return 0;
            return bytes / ((juce::int64) bytesPerSample (info.format) * info.channels);
        }
    return 0;
}

// For example, 88200 frames at 44100 Hz reads "88200 frames (2.00 s)".
juce::String framesAndSeconds (juce::int64 frames, double rate)
{
    return juce::String (frames) + " frames (" + juce::String ((double) frames / rate, 2) + " s)";
}
} // namespace

std::unique_ptr<AudioFileSource> AudioFileSource::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    // Missing files and folders get their own messages before libsndfile sees the path.
    if (! file.existsAsFile())
    {
        error = "cannot read " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
        return nullptr;
    }

    if (! file.hasReadAccess())
    {
        error = "cannot read " + name + ": permission denied";
        return nullptr;
    }

    // The constructor is private, so std::make_unique cannot build the source here.
    std::unique_ptr<AudioFileSource> source (new AudioFileSource());
    source->path = file;
    SF_INFO info{};
    if (! source->openHandle (error, &info))
        return nullptr;

    const auto container = containerOf (info.format);
    if (! container)
    {
        error = name + " is not a WAV, AIFF or FLAC file that can be read";
        return nullptr;
    }
    if (info.channels < 1 || info.channels > maxChannels)
    {
        error = name + " has " + juce::String (info.channels) + " channels; only mono and stereo files are accepted";
        return nullptr;
    }

    source->fileFormat = *container;
    source->wordLength = wordLengthOf (info.format);
    source->channels = info.channels;
    source->sampleRate = info.samplerate;
    // A negative count is clamped to 0; announced never falls below length, so announced > length
    // holds only when the log names more than libsndfile reports.
    source->length = juce::jmax ((sf_count_t) 0, info.frames);
    source->announced = juce::jmax (source->length, announcedInLog (source->handle, info));
    // The chunk holds chunkFrames interleaved frames, e.g. 1024 × 2 = 2048 floats for stereo.
    source->chunk.resize ((size_t) (chunkFrames * source->channels));

    // A header may announce nothing (a FLAC stream of unknown length) while
    // audio follows, so ask for a frame rather than trust the count.
    juce::AudioBuffer<float> probe (source->channels, 1);
    // A failed probe sets framesAtEnd to 0, so a FLAC that announced frames but yields none is
    // reported as truncated; a successful one moves position, hence the rewind.
    if (source->read (probe, 1) == 0)
    {
        error = source->isTruncated() ? source->describeTruncation() : name + " holds no audio";
        return nullptr;
    }
    if (! source->rewind (error))
        return nullptr;
    return source;
}

AudioFileSource::~AudioFileSource()
{
    if (handle != nullptr)
        sf_close (handle);
}

bool AudioFileSource::openHandle (juce::String& error, SF_INFO* infoOut)
{
    // Closing first lets seek() reopen on the same object; the counters restart so decoded matches
    // the decoder at frame 0.
    if (handle != nullptr)
        sf_close (handle);
    SF_INFO info{};
    handle = sf_open (path.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (infoOut != nullptr)
        *infoOut = info;
    if (handle == nullptr)
    {
        // sf_strerror with a null handle gives the reason the last open failed.
        error = path.getFullPathName() + " is not a WAV, AIFF or FLAC file that can be read (" + sf_strerror (nullptr)
                + ")";
        return false;
    }
    decoded = 0;
    chunkUsed = chunkFilled = 0;
    return true;
}

// Once set, decodeChunk stops at framesHeld and turns a shortfall or decode error into
// readFailure.
void AudioFileSource::expect (juce::int64 framesHeld, bool damagedFile)
{
    expectedFrames = framesHeld;
    seekByDecoding = damagedFile;
}

bool AudioFileSource::seek (juce::int64 frame, juce::String& error)
{
    const auto refuse = [&]
    {
        error = "cannot read " + path.getFullPathName() + " from frame " + juce::String (frame);
        return false;
    };
    if (frame < 0)
        return refuse();

    // The first frame by opening afresh: a FLAC decoder sought back to the
    // start of a damaged stream may deliver nothing. Elsewhere the decoder
    // starts at a chunk's first frame, so chunks stay those of a read from
    // the start.
    const auto chunkStart = frame - frame % chunkFrames;
    // A damaged file is reopened even for a later frame and decoded forward from its start.
    if (frame == 0 || seekByDecoding)
    {
        juce::String reopenError;
        if (! openHandle (reopenError, nullptr))
            return refuse();
    }
    else
    {
        // sf_seek returns the frame it reached; anything other than chunkStart is refused.
        if (sf_seek (handle, chunkStart, SEEK_SET) != chunkStart)
            return refuse();
        decoded = chunkStart;
        chunkUsed = chunkFilled = 0;
    }
    // Clears what an earlier pass recorded, so it cannot describe this one.
    readFailure = {};
    framesAtEnd = -1;
    // Seeking to frame 2500 on a reopened file decodes frames 0–1023 and 1024–2047 and stops with
    // decoded at 2048; the step below decodes one more chunk and skips its first 452 frames.
    while (decoded + chunkFrames <= frame)
        if (! decodeChunk())
            return refuse();
    position = decoded;
    if (position < frame)
    {
        // The last chunk must reach the frame, so a file ending before it is refused.
        if (! decodeChunk() || position + chunkFilled < frame)
            return refuse();
        chunkUsed = (int) (frame - position);
    }
    position = frame;
    return true;
}

bool AudioFileSource::decodeChunk()
{
    chunkUsed = chunkFilled = 0;
    auto wanted = (juce::int64) chunkFrames;
    // With an expected count the request never passes it: expecting 3000 with decoded at 2048 asks
    // for 952.
    if (expectedFrames >= 0)
        wanted = juce::jmin (wanted, expectedFrames - decoded);
    // Without one, a file already found damaged stops where the error struck, so every later pass
    // delivers the same frames as the first.
    if (damagedAt >= 0 && expectedFrames < 0)
        wanted = juce::jmin (wanted, damagedAt - decoded);
    if (wanted <= 0)
        return false;

    const auto count = (int) sf_readf_float (handle, chunk.data(), wanted);
    // libsndfile clears its error at every call, so this is this chunk's.
    if (sf_error (handle) != SF_ERR_NO_ERROR)
    {
        // Only the earliest failing chunk is kept. Frames this chunk delivered before the error
        // are dropped, so the audio ends at the chunk's first frame.
        if (damagedAt < 0 || decoded < damagedAt)
        {
            damagedAt = decoded;
            // "Error : flac decoder lost sync." reads "flac decoder lost sync".
            decodeError = juce::String (sf_strerror (handle)).fromLastOccurrenceOf (": ", false, false).trim();
            decodeError = decodeError.trimCharactersAtEnd (".");
        }
        if (expectedFrames >= 0)
            readFailure = "cannot read " + path.getFullPathName()
                          + " again as it was read before: decoding fails at "
                            "frame "
                          + juce::String (decoded) + " (" + juce::String (sf_strerror (handle)) + ")";
        return false;
    }
    // A short chunk fails only a reader told to expect more: expecting 3000 but getting 900 at
    // decoded 2048 reports an end at frame 2948.
    if (count < wanted && expectedFrames >= 0)
        readFailure = "cannot read " + path.getFullPathName() + " again as it was read before: it ended at frame "
                      + juce::String (decoded + count) + " instead of " + juce::String (expectedFrames);
    // Runs before decoded advances, since silenceNonfinite numbers frames from decoded.
    silenceNonfinite (count);
    decoded += count;
    chunkFilled = count;
    // A chunk of no frames counts as the end even without an error.
    return count > 0;
}

void AudioFileSource::silenceNonfinite (int frames) noexcept
{
    // Counted once per frame of the file, however often it is read again.
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            if (auto& sample = chunk[(size_t) (f * channels + ch)]; ! std::isfinite (sample))
            {
                sample = 0.0f;
                // Frames below nonfiniteCountedTo were counted on an earlier pass, so a new pass
                // silences them without counting them again.
                if (decoded + f < nonfiniteCountedTo)
                    continue;
                if (nonfinite++ == 0)
                {
                    firstNonfiniteFrame = decoded + f;
                    firstNonfiniteChannel = ch;
                }
            }
    // The maximum keeps the mark when a seek decodes chunks below what was already counted.
    nonfiniteCountedTo = juce::jmax (nonfiniteCountedTo, decoded + frames);
}

juce::String AudioFileSource::describeNonfinite() const
{
    if (nonfinite == 0)
        return {};
    // Channels are shown from 1, and frame 48000 at 48000 Hz reads as 1.000 s.
    return path.getFullPathName() + " holds " + juce::String (nonfinite)
           + (nonfinite == 1 ? " sample that is" : " samples that are") + " NaN or infinite, the first at frame "
           + juce::String (firstNonfiniteFrame) + " (" + juce::String ((double) firstNonfiniteFrame / sampleRate, 3)
           + " s) in channel " + juce::String (firstNonfiniteChannel + 1);
}

int AudioFileSource::read (juce::AudioBuffer<float>& block, int numSamples)
{
    int done = 0;
    while (done < numSamples)
    {
        // A new chunk is decoded only once the current one is used up; the position before that
        // attempt is where the audio ended if decoding stops.
        if (chunkUsed == chunkFilled)
        {
            const auto before = position;
            if (! decodeChunk())
            {
                framesAtEnd = before;
                break;
            }
        }
        const auto count = juce::jmin (numSamples - done, chunkFilled - chunkUsed);
        // De-interleaves: channel ch of frame i sits at index i × channels + ch of the chunk.
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* out = block.getWritePointer (ch, done);
            const auto* in = chunk.data() + (size_t) (chunkUsed * channels + ch);
            for (int i = 0; i < count; ++i)
                out[i] = in[(size_t) (i * channels)];
        }
        chunkUsed += count;
        done += count;
        position += count;
    }
    return done;
}

bool AudioFileSource::isTruncated() const noexcept
{
    // True after a decode error, when the header announces more than libsndfile reports, or when a
    // read ended before the announced count.
    return isDamaged() || announced > length || (framesAtEnd >= 0 && framesAtEnd < announced);
}

juce::String AudioFileSource::describeTruncation() const
{
    if (isDamaged())
        return path.getFullPathName() + " is damaged or cut short: decoding fails at frame " + juce::String (damagedAt)
               + " (" + juce::String ((double) damagedAt / sampleRate, 2) + " s: " + decodeError + "), so it holds "
               + framesAndSeconds (damagedAt, sampleRate) + " of the " + framesAndSeconds (announced, sampleRate)
               + " its header announces";
    // The smaller of where reading ended and what libsndfile reported, or the reported length
    // while the end has not been reached.
    const auto held = framesAtEnd >= 0 ? juce::jmin (framesAtEnd, length) : length;
    return path.getFullPathName() + " is truncated: its header announces " + framesAndSeconds (announced, sampleRate)
           + " but the file holds " + framesAndSeconds (held, sampleRate);
}

bool readAudioFile (const juce::File& file, AudioData& audio, juce::String& error)
{
    auto source = AudioFileSource::open (file, error);
    if (source == nullptr)
        return false;

    constexpr int chunk = 8192;
    MemorySink sink (source->getSampleRate());
    juce::AudioBuffer<float> block (source->getNumChannels(), chunk);
    // A last block shorter than 8192 frames goes through firstSamples, so frames left from the
    // previous block are not appended.
    for (int count; (count = source->read (block, chunk)) > 0;)
        if (! sink.write (firstSamples (block, source->getNumChannels(), count), error))
            return false;
    audio = std::move (sink.audio);
    return true;
}
} // namespace render
