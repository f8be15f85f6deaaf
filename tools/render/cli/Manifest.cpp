/*
 * Reads a batch manifest into a Manifest of rows, using JSON Lines for a .jsonl or .ndjson file
 * and CSV for anything else. Each row gives one track's input, output and the command-line
 * arguments its other columns stand for. A RecordReader pulls the file through a 64 KB buffer,
 * bounds each record at 1 MB and counts lines for messages. meaningOf maps each column to a tag, a
 * parameter or a per-track option, columnArguments turns a value into arguments, and makeRow
 * checks them by parsing them as a batch command line. A bad row is kept with an error naming its
 * line; only file or header problems set the manifest's own error.
 */
#include "tools/render/cli/Manifest.h"

#include "tools/render/cli/CommandLine.h"
#include "tools/render/cli/OptionTable.h"

#include <optional>

namespace render
{
namespace
{
// A manifest row longer than this is no track; it is refused instead of read
// into memory without end.
constexpr int longestRecordBytes = 1 << 20;

// Options that belong to the batch as a whole, not to one of its tracks.
const juce::StringArray& batchWideOptions()
{
    // meaningOf refuses these as columns, since a row can only set options of its own track.
    static const juce::StringArray names{
        "--jobs",       "--json",      "--manifest", "--ledger",     "--shard",           "--help",
        "--version",    "--overwrite", "--preview",  "--make-demo",  "--seconds",         "--deliver",
        "--png-editor", "--png-plot",  "--html",     "--save-state", "--overwrite-input", "--plugin"
    };
    return names;
}

// The words match in any case; "1" and "0" must match exactly. columnArguments refuses a value
// that is neither true nor false.
bool isTrue (const juce::String& v)
{
    return v == "1" || v.equalsIgnoreCase ("true") || v.equalsIgnoreCase ("yes") || v.equalsIgnoreCase ("on");
}

bool isFalse (const juce::String& v)
{
    return v == "0" || v.equalsIgnoreCase ("false") || v.equalsIgnoreCase ("no") || v.equalsIgnoreCase ("off");
}

// What a column stands for: a tag ("tag:isrc"), a parameter ("set:threshold")
// or an option of a track ("target_lufs").
struct ColumnMeaning
{
    juce::String key;                  // the tag's or the parameter's name
    const OptionRow* option = nullptr; // null for a tag or a parameter
};

// Both prefixes are four characters long, so substring (4) yields the key: "tag:isrc" gives
// "isrc", while "tag:" alone is refused. Any other column becomes an option name, so "target_lufs"
// looks up "--target-lufs". It is accepted only if batch commands take it and it is not
// batch-wide.
std::optional<ColumnMeaning> meaningOf (const juce::String& column, juce::String& error)
{
    if (column.startsWith ("tag:") || column.startsWith ("set:"))
    {
        const auto key = column.substring (4).trim();
        if (key.isNotEmpty())
            return ColumnMeaning{ key, nullptr };
        error = "the column \"" + column + "\" names no " + (column.startsWith ("tag:") ? "tag" : "parameter");
        return std::nullopt;
    }
    const auto* row = findOption ("--" + column.replaceCharacter ('_', '-'));
    if (row != nullptr && (row->commands & batchCommand) != 0 && ! batchWideOptions().contains (row->name))
        return ColumnMeaning{ {}, row };
    error = "the column \"" + column + "\" names no option a track may have";
    return std::nullopt;
}

// Reads a manifest a record at a time, each within a bound.
class RecordReader
{
public:
    explicit RecordReader (const juce::File& file)
        : stream (file)
    {
    }

    bool openedOk() { return stream.openedOk(); }
    juce::String status() { return stream.getStatus().getErrorMessage(); }

    // One CSV record (quoted fields may hold line breaks), as fields. False at
    // the end; error set for a record that is not CSV.
    bool nextCsv (juce::StringArray& fields, int& firstLine, juce::String& error)
    {
        fields.clear();
        // firstLine is the line the record starts on, so a quoted field spanning several lines is
        // reported where it began.
        firstLine = line;
        std::string field;
        // quoted means inside quotes. wasQuoted means the current field began with a quote, so a
        // later quote in it cannot reopen quoting. any means this record has read at least one
        // byte.
        bool quoted = false, any = false, wasQuoted = false;
        int bytes = 0;
        for (;;)
        {
            const auto c = next();
            if (c < 0)
            {
                if (quoted)
                    error = "a quoted field opened on line " + juce::String (firstLine) + " is never closed";
                // A last record without a trailing newline still yields its fields. Reading at end
                // of file with nothing left returns false.
                if (any || ! field.empty() || wasQuoted)
                    fields.add (juce::String::fromUTF8 (field.data(), (int) field.size()));
                return any || ! fields.isEmpty();
            }
            any = true;
            // The bound counts the whole record, quoted bytes included. Past it, the rest of the
            // line is skipped and true is returned so the caller records the error on that row.
            if (++bytes > longestRecordBytes)
            {
                error = "the row on line " + juce::String (firstLine) + " is longer than 1 MB";
                skipLine();
                return true;
            }
            if (quoted)
            {
                if (c == '"')
                {
                    // A doubled quote inside quotes is one literal quote, so "a""b" reads as a"b.
                    if (peek() == '"')
                        field += (char) next();
                    else
                        quoted = false;
                }
                else
                {
                    // A line break inside quotes stays in the field but still advances the line
                    // count, keeping later line numbers right.
                    if (c == '\n')
                        ++line;
                    field += (char) c;
                }
                continue;
            }
            // A quote opens quoting only at the very start of a field. Text after a closing quote
            // is appended, so "a"b gives ab, and a quote mid-field stays as text.
            if (c == '"' && field.empty() && ! wasQuoted)
                quoted = wasQuoted = true;
            else if (c == ',')
            {
                fields.add (juce::String::fromUTF8 (field.data(), (int) field.size()));
                field.clear();
                wasQuoted = false;
            }
            else if (c == '\n')
            {
                ++line;
                // A CRLF ending is trimmed from the last field only; a carriage return inside
                // quotes is kept.
                if (! field.empty() && field.back() == '\r')
                    field.pop_back();
                fields.add (juce::String::fromUTF8 (field.data(), (int) field.size()));
                return true;
            }
            else
                field += (char) c;
        }
    }

    // One line; false at the end.
    bool nextLine (std::string& text, int& lineNumber, bool& tooLong)
    {
        text.clear();
        tooLong = false;
        lineNumber = line;
        auto c = next();
        if (c < 0)
            return false;
        // Bytes past 1 MB are dropped, but the line is still read to its end so the next call
        // starts on the next line; tooLong tells the caller to refuse it.
        for (; c >= 0 && c != '\n'; c = next())
            if (text.size() < (size_t) longestRecordBytes)
                text += (char) c;
            else
                tooLong = true;
        ++line;
        if (! text.empty() && text.back() == '\r')
            text.pop_back();
        return true;
    }

private:
    // Bytes come back as 0 to 255, so -1 means only the end or a failed read.
    int next()
    {
        if (position == filled)
        {
            filled = stream.read (buffer, (int) sizeof (buffer));
            position = 0;
            if (filled <= 0)
            {
                filled = 0;
                return -1;
            }
        }
        return (unsigned char) buffer[position++];
    }

    // Stepping position back works even right after a refill, since next has just placed that byte
    // in the buffer and moved position from 0 to 1.
    int peek()
    {
        const auto c = next();
        if (c >= 0)
            --position;
        return c;
    }

    void skipLine()
    {
        for (auto c = next(); c >= 0 && c != '\n'; c = next())
        {
        }
        // The line count rises once even when the skip stops at the end of the file.
        ++line;
    }

    juce::FileInputStream stream;
    char buffer[65536];
    int position = 0, filled = 0, line = 1;
};

// Whether the row's options parse as a track's command line would.
juce::String checkArguments (const juce::StringArray& arguments)
{
    // The options are parsed only to find an error and are then discarded.
    RenderOptions options;
    juce::StringArray positional;
    juce::String error;
    if (! parseCommandLine (arguments, batchCommand, "batch", options, positional, error))
        return error;
    return {};
}

ManifestRow
    makeRow (int line, const juce::File& folder, const juce::StringArray& columns, const juce::StringArray& values)
{
    ManifestRow row;
    row.line = line;
    juce::String inputText;
    for (int i = 0; i < columns.size(); ++i)
    {
        // Empty cells add no arguments, leaving that option at its default. Only the first column
        // error of a row is kept.
        const auto value = values[i].trim();
        if (columns[i] == "input")
            inputText = value;
        else if (columns[i] == "output")
            row.outputText = value;
        else if (value.isNotEmpty() && row.error.isEmpty())
            columnArguments (columns[i], value, row.arguments, row.error);
    }
    // A row missing both is reported as having no input.
    if (row.error.isEmpty() && (inputText.isEmpty() || row.outputText.isEmpty()))
        row.error = "the row has no " + juce::String (inputText.isEmpty() ? "input" : "output");
    // Paths in the manifest resolve against the manifest's own folder; absolute paths stay as
    // given.
    if (inputText.isNotEmpty())
        row.input = folder.getChildFile (inputText);
    if (row.outputText.isNotEmpty())
        row.output = folder.getChildFile (row.outputText);
    // The arguments are parsed as a command line only when no earlier error was found.
    if (row.error.isEmpty())
        row.error = checkArguments (row.arguments);
    if (row.error.isNotEmpty())
        row.error = "line " + juce::String (line) + ": " + row.error;
    return row;
}

juce::String checkColumns (const juce::StringArray& columns)
{
    if (! columns.contains ("input") || ! columns.contains ("output"))
        return "the header must name the columns \"input\" and \"output\"";
    for (int i = 0; i < columns.size(); ++i)
    {
        if (columns[i].isEmpty())
            return "column " + juce::String (i + 1) + " of the header has no name";
        // indexOf finds a name's first column, so it differs from i at the name's second
        // occurrence.
        if (columns.indexOf (columns[i]) != i)
            return "the header names \"" + columns[i] + "\" twice";
        if (columns[i] == "input" || columns[i] == "output")
            continue;
        juce::String error;
        if (! meaningOf (columns[i], error))
            return error;
    }
    return {};
}

void readCsv (RecordReader& reader, const juce::File& folder, Manifest& manifest)
{
    juce::StringArray columns, fields;
    int line = 0;
    juce::String error;
    if (! reader.nextCsv (columns, line, error) || error.isNotEmpty())
    {
        manifest.error = error.isNotEmpty() ? error : "the manifest is empty";
        return;
    }
    // Header names are trimmed and lower-cased, so " Target_LUFS " becomes target_lufs. A
    // byte-order mark (U+FEFF) at the start of the first name is then removed.
    for (auto& c : columns)
        c = c.trim().toLowerCase();
    if (! columns.isEmpty())
        columns.set (0, columns[0].trimCharactersAtStart (juce::String::charToString ((juce::juce_wchar) 0xfeff)));
    if (manifest.error = checkColumns (columns); manifest.error.isNotEmpty())
        return;
    while (reader.nextCsv (fields, line, error))
    {
        // A blank line in the body is skipped rather than reported.
        if (fields.size() == 1 && fields[0].trim().isEmpty())
            continue; // a blank line
        // A malformed record becomes a row with an error, and reading goes on with the next one.
        if (error.isNotEmpty())
        {
            manifest.rows.push_back ({ line, {}, {}, {}, {}, "line " + juce::String (line) + ": " + error });
            error.clear();
            continue;
        }
        // Every row must have as many fields as the header, or it becomes an error row.
        if (fields.size() != columns.size())
        {
            manifest.rows.push_back ({ line,
                                       {},
                                       {},
                                       {},
                                       {},
                                       "line " + juce::String (line) + ": " + juce::String (fields.size())
                                           + " fields where the header has " + juce::String (columns.size()) });
            continue;
        }
        manifest.rows.push_back (makeRow (line, folder, columns, fields));
    }
}

// Each non-blank line holds one object whose property names serve as columns for that row alone,
// so rows may use different keys.
void readJsonLines (RecordReader& reader, const juce::File& folder, Manifest& manifest)
{
    std::string text;
    int line = 0;
    bool tooLong = false;
    while (reader.nextLine (text, line, tooLong))
    {
        const auto trimmed = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
        if (trimmed.isEmpty())
            continue;
        const auto refuse = [&] (const juce::String& why) {
            manifest.rows.push_back ({ line, {}, {}, {}, {}, "line " + juce::String (line) + ": " + why });
        };
        if (tooLong)
        {
            refuse ("the row is longer than 1 MB");
            continue;
        }
        juce::var object;
        if (juce::JSON::parse (trimmed, object).failed() || object.getDynamicObject() == nullptr)
        {
            refuse ("not a JSON object");
            continue;
        }
        juce::StringArray columns, values;
        juce::String problem;
        for (const auto& property : object.getDynamicObject()->getProperties())
        {
            const auto& v = property.value;
            // Objects and arrays are refused. Booleans become "true" or "false", which
            // columnArguments accepts for switch columns; other values use var's text form.
            if (v.isObject() || v.isArray())
                problem = "\"" + property.name.toString() + "\" is not a text, number or switch";
            columns.add (property.name.toString().trim().toLowerCase());
            values.add (v.isBool() ? juce::String ((bool) v ? "true" : "false") : v.toString());
        }
        // Columns are checked per row here, so every object needs its own input and output keys.
        if (problem.isEmpty())
            problem = checkColumns (columns);
        if (problem.isNotEmpty())
            refuse (problem);
        else
            manifest.rows.push_back (makeRow (line, folder, columns, values));
    }
}
} // namespace

bool isBatchWideOption (const juce::String& name)
{
    return batchWideOptions().contains (name);
}

bool columnArguments (const juce::String& column,
                      const juce::String& value,
                      juce::StringArray& arguments,
                      juce::String& error)
{
    const auto meaning = meaningOf (column, error);
    if (! meaning)
        return false;
    // A tag, a parameter or a value-taking option gives two arguments. For example, tag:isrc with
    // X gives "--tag", "isrc=X"; set:threshold with -12 gives "--set", "threshold=-12"; a
    // value-taking option gives its name, then the value.
    if (meaning->option == nullptr || meaning->option->takesValue())
    {
        arguments.add (meaning->option != nullptr   ? meaning->option->name
                       : column.startsWith ("tag:") ? "--tag"
                                                    : "--set");
        arguments.add (meaning->option != nullptr ? value : meaning->key + "=" + value);
        return true;
    }
    // A switch column adds its option's name for a true value and nothing for a false one.
    if (isTrue (value))
        arguments.add (meaning->option->name);
    else if (! isFalse (value))
    {
        error = "the column \"" + column + "\" takes true or false, got \"" + value + "\"";
        return false;
    }
    return true;
}

Manifest readManifest (const juce::File& file)
{
    Manifest manifest;
    if (! file.existsAsFile())
    {
        manifest.error = "there is no manifest " + file.getFullPathName();
        return manifest;
    }
    RecordReader reader (file);
    if (! reader.openedOk())
    {
        manifest.error = "cannot read the manifest " + file.getFullPathName() + " (" + reader.status() + ")";
        return manifest;
    }
    const auto extension = file.getFileExtension().toLowerCase();
    // The extension is compared case-insensitively; any other extension, or none, is read as CSV.
    if (extension == ".jsonl" || extension == ".ndjson")
        readJsonLines (reader, file.getParentDirectory(), manifest);
    else
        readCsv (reader, file.getParentDirectory(), manifest);
    // Only a manifest-level error gets the file's path; row errors carry just their line number.
    if (manifest.error.isNotEmpty())
        manifest.error = file.getFullPathName() + ": " + manifest.error;
    return manifest;
}
} // namespace render
