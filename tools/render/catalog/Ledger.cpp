/*
 * Keeps a catalogue ledger in JSON Lines, one record per line. ledgerLine writes a record by hand
 * with a fixed key order and a closing newline, and parseLedgerLine reads one back, giving NaN for
 * numbers that are null or absent. Appending uses one write and an fsync on POSIX systems.
 * readLedgers takes files or folders of *.jsonl in name order and keeps the latest record per
 * output, counting bad, overlong or unterminated lines as unreadable instead of failing. summarise
 * folds those latest records into counts, lists and a finish span, which summaryText and
 * summaryJson print.
 */
#include "tools/render/catalog/Ledger.h"

#include <algorithm>

#if ! defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace render
{
namespace
{
// A ledger line longer than this is no record of ours.
constexpr int longestLineBytes = 1 << 20;

// RFC 8259: every control character escaped, the rest as UTF-8.
juce::String quoted (const juce::String& text)
{
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '\\')
            out << '\\' << juce::String::charToString (c);
        else if (c < 0x20 || c == 0x7f)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

juce::String number (double value, int decimals)
{
    // JSON has no NaN or infinity, so these become null, and numberOf turns null back into NaN
    // when the line is read.
    return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("null");
}

double numberOf (const juce::var& v)
{
    // Null, strings and absent keys all give NaN.
    return v.isDouble() || v.isInt() || v.isInt64() ? (double) v : std::nan ("");
}

juce::Array<juce::File> ledgerFilesIn (const juce::File& folder)
{
    // Sorting by name fixes the reading order, and so which of two files' lines for the same
    // output stands.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.jsonl");
    files.sort();
    return files;
}

// Takes the vector by value, so sorting leaves the caller's list alone. For example, {7, 1, 5, 3}
// gives 4.
double median (std::vector<double> values)
{
    if (values.empty())
        return std::nan ("");
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Empty lists give NaN, which summaryText prints as "-" and summaryJson as null.
double lowest (const std::vector<double>& v)
{
    return v.empty() ? std::nan ("") : *std::min_element (v.begin(), v.end());
}

double highest (const std::vector<double>& v)
{
    return v.empty() ? std::nan ("") : *std::max_element (v.begin(), v.end());
}
} // namespace

// An empty outputHash or shard is written as null, and parsing turns null back into empty.
// Loudness and peak keep 2 decimals and seconds keep 3. The trailing newline is what the reader
// takes as a line being complete.
juce::String ledgerLine (const LedgerRecord& r)
{
    juce::StringArray settings;
    for (const auto& s : r.settings)
        settings.add (quoted (s));
    juce::String line;
    line << "{\"input\":" << quoted (r.input) << ",\"inputHash\":" << quoted (r.inputHash)
         << ",\"output\":" << quoted (r.output)
         << ",\"outputHash\":" << (r.outputHash.isEmpty() ? juce::String ("null") : quoted (r.outputHash))
         << ",\"settings\":[" << settings.joinIntoString (",") << "],\"settingsHash\":" << quoted (r.settingsHash)
         << ",\"toolVersion\":" << quoted (r.toolVersion) << ",\"pluginVersion\":" << quoted (r.pluginVersion)
         << ",\"verdict\":" << quoted (r.verdict) << ",\"inputLufs\":" << number (r.inputLufs, 2)
         << ",\"outputLufs\":" << number (r.outputLufs, 2) << ",\"truePeakDbtp\":" << number (r.truePeakDbtp, 2)
         << ",\"seconds\":" << number (r.seconds, 3) << ",\"finished\":" << quoted (r.finished)
         << ",\"shard\":" << (r.shard.isEmpty() ? juce::String ("null") : quoted (r.shard)) << "}\n";
    return line;
}

std::optional<LedgerRecord> parseLedgerLine (const juce::String& line)
{
    juce::var json;
    if (juce::JSON::parse (line, json).failed() || json.getDynamicObject() == nullptr)
        return std::nullopt;
    LedgerRecord r;
    r.input = json["input"].toString();
    r.inputHash = json["inputHash"].toString();
    r.output = json["output"].toString();
    // Only a string is taken, so null and absent values both give an empty hash.
    r.outputHash = json["outputHash"].isString() ? json["outputHash"].toString() : juce::String();
    if (const auto* settings = json["settings"].getArray())
        for (const auto& s : *settings)
            r.settings.add (s.toString());
    r.settingsHash = json["settingsHash"].toString();
    r.toolVersion = json["toolVersion"].toString();
    r.pluginVersion = json["pluginVersion"].toString();
    r.verdict = json["verdict"].toString();
    r.inputLufs = numberOf (json["inputLufs"]);
    r.outputLufs = numberOf (json["outputLufs"]);
    r.truePeakDbtp = numberOf (json["truePeakDbtp"]);
    // The clamp and the finiteness test together turn a negative, missing or infinite time into 0,
    // so totals stay finite.
    r.seconds = juce::jmax (0.0, numberOf (json["seconds"]));
    if (! std::isfinite (r.seconds))
        r.seconds = 0.0;
    r.finished = json["finished"].toString();
    r.shard = json["shard"].isString() ? json["shard"].toString() : juce::String();
    // The output is the key records are kept under and the verdict is what the summary counts, so
    // a record lacking either is rejected.
    if (r.output.isEmpty() || r.verdict.isEmpty())
        return std::nullopt;
    return r;
}

bool appendToLedger (const juce::File& ledger, const LedgerRecord& record, juce::String& error)
{
    const auto line = ledgerLine (record);
    const auto* bytes = line.toRawUTF8();
    const auto size = line.getNumBytesAsUTF8();
#if defined(_WIN32)
    juce::FileOutputStream stream (ledger);
    // The stream writes at the end of an existing file and creates a missing one.
    if (stream.openedOk() && stream.write (bytes, size) && (stream.flush(), stream.getStatus().wasOk()))
        return true;
    error = "cannot append to the ledger " + ledger.getFullPathName();
    return false;
#else
    // O_CREAT with mode 0644 creates the ledger on the first append.
    const auto fd = ::open (ledger.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error =
            "cannot open the ledger " + ledger.getFullPathName() + " (" + juce::String (std::strerror (errno)) + ")";
        return false;
    }
    // One write: with O_APPEND the line lands whole at the end, even beside
    // another process appending to the same file.
    const auto written = ::write (fd, bytes, size);
    // errno is saved straight after each call, because fsync and close may change it.
    const auto writeErrno = errno;
    const auto synced = ::fsync (fd) == 0;
    const auto syncErrno = errno;
    ::close (fd);
    // A short write counts as a failure just as a failed fsync does.
    if (written == (ssize_t) size && synced)
        return true;
    error = "cannot append to the ledger " + ledger.getFullPathName() + " ("
            + juce::String (std::strerror (written != (ssize_t) size ? writeErrno : syncErrno)) + ")";
    return false;
#endif
}

// Each entry given may be a file or a folder. A folder contributes only its own *.jsonl files, not
// its subfolders. A missing or unopenable file ends the whole read with an error, while records
// already taken stay in contents. keep, when set, decides which outputs are stored.
bool readLedgers (const juce::Array<juce::File>& ledgers,
                  LedgerContents& contents,
                  juce::String& error,
                  const std::function<bool (const juce::String& output)>& keep)
{
    for (const auto& given : ledgers)
    {
        const auto files = given.isDirectory() ? ledgerFilesIn (given) : juce::Array<juce::File>{ given };
        for (const auto& file : files)
        {
            if (! file.existsAsFile())
            {
                error = "there is no ledger " + file.getFullPathName();
                return false;
            }
            juce::FileInputStream stream (file);
            if (! stream.openedOk())
            {
                error = "cannot read the ledger " + file.getFullPathName();
                return false;
            }
            std::string line;
            const auto take = [&]
            {
                // Blank lines are skipped without being counted.
                if (line.empty())
                    return;
                // Collection stops one byte past the limit, so memory stays bounded. Any line that
                // reaches the limit is counted unreadable without being parsed.
                const auto record = line.size() < (size_t) longestLineBytes
                                        ? parseLedgerLine (juce::String::fromUTF8 (line.data(), (int) line.size()))
                                        : std::nullopt;
                line.clear();
                if (! record)
                {
                    ++contents.unreadable;
                    return;
                }
                // records counts every parsed line, including lines that keep rejects and lines
                // that later ones replace.
                ++contents.records;
                // The later line stands: a track done again replaces what was said of it.
                if (! keep || keep (record->output))
                    contents.latest[record->output] = *record;
            };
            char buffer[65536];
            for (;;)
            {
                const auto got = stream.read (buffer, (int) sizeof (buffer));
                // A read error ends the file just as its end does.
                if (got <= 0)
                    break;
                for (int i = 0; i < got; ++i)
                {
                    if (buffer[i] == '\n')
                        take();
                    else if (line.size() <= (size_t) longestLineBytes)
                        line += buffer[i];
                }
            }
            // A last line with no line break was cut short by a kill: not a record.
            if (! line.empty())
            {
                ++contents.unreadable;
                line.clear();
            }
        }
    }
    return true;
}

// The path is used as given unless it is named as a folder or already is one. Slashes in a shard
// become dashes, so shard "2/8" names ledger-2-8.jsonl inside the folder.
juce::File ledgerFileFor (const juce::File& path, bool namedAsFolder, const juce::String& shard)
{
    if (! namedAsFolder && ! path.isDirectory())
        return path;
    const auto name =
        shard.isEmpty() ? juce::String ("ledger.jsonl") : "ledger-" + shard.replaceCharacter ('/', '-') + ".jsonl";
    return path.getChildFile (name);
}

LedgerSummary summarise (const LedgerContents& contents)
{
    LedgerSummary s;
    for (const auto& [output, r] : contents.latest)
    {
        // Counting goes over the latest records only, one per output. renderSeconds sums every
        // track whatever its verdict.
        ++s.tracks;
        s.renderSeconds += r.seconds;
        // Any verdict that is neither done nor "target not met" counts as failed.
        if (r.done())
            ++s.done;
        else if (r.verdict == "target not met")
            ++s.notMet;
        else
            ++s.failed;
        if (r.done() && std::isfinite (r.outputLufs))
            s.outputLufs.push_back (r.outputLufs);
        if (r.done() && std::isfinite (r.truePeakDbtp))
            s.truePeaks.push_back (r.truePeakDbtp);
        // Finish times are compared as text. Empty ones are skipped for the first time, and they
        // never beat a non-empty last time.
        if (r.finished.isNotEmpty() && (s.firstFinished.isEmpty() || r.finished < s.firstFinished))
            s.firstFinished = r.finished;
        if (r.finished > s.lastFinished)
            s.lastFinished = r.finished;
    }
    return s;
}

juce::String summaryText (const LedgerSummary& s)
{
    const auto figure = [] (double v, int decimals)
    { return std::isfinite (v) ? juce::String (v, decimals) : juce::String ("-"); };
    juce::String text;
    text << "Catalogue   " << s.tracks << " tracks: " << s.done << " done, " << s.notMet << " target not met, "
         << s.failed << " failed\n";
    // The loudness and true-peak lines appear only when the lists have values. The spread is
    // highest minus lowest.
    if (! s.outputLufs.empty())
        text << "Loudness    " << figure (lowest (s.outputLufs), 2) << " to " << figure (highest (s.outputLufs), 2)
             << " LUFS, median " << figure (median (s.outputLufs), 2) << " (spread "
             << figure (highest (s.outputLufs) - lowest (s.outputLufs), 2) << " LU)\n";
    if (! s.truePeaks.empty())
        text << "True peak   " << figure (lowest (s.truePeaks), 2) << " to " << figure (highest (s.truePeaks), 2)
             << " dBTP, median " << figure (median (s.truePeaks), 2) << "\n";
    text << "Time        " << figure (s.renderSeconds, 1) << " s of rendering";
    if (s.firstFinished.isNotEmpty())
        text << ", tracks finished from " << s.firstFinished << " to " << s.lastFinished;
    return text + "\n";
}

juce::String summaryJson (const LedgerSummary& s)
{
    juce::String json;
    // Every key is always written, so an empty list gives null for each of its figures through
    // number.
    json << "{\"tracks\":" << s.tracks << ",\"done\":" << s.done << ",\"targetNotMet\":" << s.notMet
         << ",\"failed\":" << s.failed << ",\"outputLufs\":{\"lowest\":" << number (lowest (s.outputLufs), 2)
         << ",\"median\":" << number (median (s.outputLufs), 2) << ",\"highest\":" << number (highest (s.outputLufs), 2)
         << "},\"truePeakDbtp\":{\"lowest\":" << number (lowest (s.truePeaks), 2)
         << ",\"median\":" << number (median (s.truePeaks), 2) << ",\"highest\":" << number (highest (s.truePeaks), 2)
         << "},\"renderSeconds\":" << number (s.renderSeconds, 3)
         << ",\"firstFinished\":" << (s.firstFinished.isEmpty() ? juce::String ("null") : quoted (s.firstFinished))
         << ",\"lastFinished\":" << (s.lastFinished.isEmpty() ? juce::String ("null") : quoted (s.lastFinished))
         << "}\n";
    return json;
}
} // namespace render
