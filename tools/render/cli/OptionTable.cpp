/*
 * Holds one table of every command-line option, built once, whose rows give the option's name,
 * short form, value name, help, default text, the bitmask of commands that take it, and an
 * OptionValue pairing range text with an apply function. parseCommandLine walks the words: it
 * finds each option's row, checks the row's bitmask against the running command, takes a value
 * inline after '=' or from the next word, and lets the apply function write into RenderOptions.
 * Errors may carry a "{name}" placeholder that the parser replaces with the option's name.
 * nearestOption suggests a spelling for an unknown option, and describeOptions, wrapToWidth and
 * helpWidth lay out the help text for the terminal.
 */
#include "tools/render/cli/OptionTable.h"

#include "family/OutsideText.h"
#include "tools/render/cli/CommandLine.h"
#include "tools/render/cli/Profiles.h"
#include "tools/render/io/Demo.h"
#include "tools/render/io/FilePlan.h"
#include "tools/render/io/Numbers.h"

#include <cmath>
#include <cstdlib>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace render
{
namespace
{
// The commands that write masters; describeOptions adds no "for ..." note to an option that covers
// all three.
constexpr unsigned deliveryCommands = renderCommand | albumCommand | batchCommand;
// Options such as --overwrite matter to every command that writes a file, not only to the ones
// that write masters.
constexpr unsigned writingCommands =
    renderCommand | albumCommand | batchCommand | demoCommand | analyzeCommand | ledgerCommand;
// What analyze shares with a render: what is measured and how a render would be set up.
constexpr unsigned measuringCommands = deliveryCommands | analyzeCommand;
// The upper bound of --jobs, as the help's range text shows it ("1 to 64").
constexpr int maxJobs = 64;
// --trim accepts -40 to 40 dB.
constexpr double largestTrimDb = 40.0;
constexpr double longestDemoSeconds = 3600.0;
// The column where each option's help starts; the left column is padded to one less, and a space
// follows.
constexpr int helpColumn = 26;

// "-70", "0.5": as short as the number allows.
juce::String shortNumber (double value)
{
    // The number is rounded to two decimals, then zeros and a bare point are cut: -70 gives
    // "-70.00", then "-70.", then "-70"; 0.5 gives "0.50", then "0.5". Zeros before the point
    // survive, because trimming stops at the '.'.
    return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

juce::String rangeText (double low, double high)
{
    return shortNumber (low) + " to " + shortNumber (high);
}

// Lower-casing as well lets a suggestion ignore both the count of dashes and the case.
juce::String withoutDashes (const juce::String& name)
{
    return name.trimCharactersAtStart ("-").toLowerCase();
}

// Levenshtein distance: the fewest single-letter edits from a to b.
int editDistance (const juce::String& a, const juce::String& b)
{
    // Only two rows are kept: previous holds the distances from the first i-1 letters of a to
    // every prefix of b, and current builds the row for i.
    std::vector<int> previous ((size_t) b.length() + 1), current ((size_t) b.length() + 1);
    for (int j = 0; j <= b.length(); ++j)
        previous[(size_t) j] = j;
    for (int i = 1; i <= a.length(); ++i)
    {
        current[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const auto substitution = previous[(size_t) j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // These are deletion, insertion and substitution. "jbos" to "jobs" costs 2, one
            // substitution each for the swapped letters.
            current[(size_t) j] = std::min ({ previous[(size_t) j] + 1, current[(size_t) j - 1] + 1, substitution });
        }
        std::swap (previous, current);
    }
    return previous[(size_t) b.length()];
}

juce::String commandsOf (unsigned commands)
{
    juce::StringArray names;
    // The order of this list fixes the order of names in messages: render, album and batch give
    // "render and album and batch".
    for (const auto& [bit, name] : { std::pair{ renderCommand, "render" },
                                     std::pair{ albumCommand, "album" },
                                     std::pair{ batchCommand, "batch" },
                                     std::pair{ analyzeCommand, "analyze" },
                                     std::pair{ infoCommand, "info" },
                                     std::pair{ ledgerCommand, "ledger" },
                                     std::pair{ demoCommand, "--make-demo" } })
        if ((commands & bit) != 0)
            names.add (name);
    return names.joinIntoString (" and ");
}

bool setLedger (const juce::String& value, RenderOptions& options, juce::String& error)
{
    if (value.isEmpty())
    {
        error = "needs a file or a folder name";
        return false;
    }
    // A relative value is resolved against the working directory at parse time.
    options.ledgerPath = juce::File::getCurrentWorkingDirectory().getChildFile (value);
    // The trailing '/' is kept as a flag because the File built from the value no longer shows it.
    options.ledgerNamedAsFolder = value.endsWithChar ('/');
    return true;
}

bool setShard (const juce::String& value, RenderOptions& options, juce::String& error)
{
    juce::String problem;
    options.shard = parseShard (value, problem);
    if (! options.shard)
        error = problem.fromFirstOccurrenceOf ("--shard ", false, false);
    return options.shard.has_value();
}

bool setOutputWord (const juce::String& value, RenderOptions& options, juce::String& error)
{
    options.outputFormat.word = wordLengthNamed (value);
    if (! options.outputFormat.word)
        error = "takes 16, 24 or 32f, got '" + value + "'";
    // Success is judged by the error left empty, which holds because parseCommandLine passes in an
    // empty string.
    return error.isEmpty();
}

bool addAssignment (const juce::String& value, RenderOptions& options, juce::String& error)
{
    // An empty ID or a missing '=' is refused; an empty VALUE after '=' passes.
    if (! value.contains ("=") || value.startsWith ("="))
    {
        error = "takes ID=VALUE, got '" + value + "'";
        return false;
    }
    options.assignments.add (value);
    return true;
}

bool addTagAssignment (const juce::String& value, RenderOptions& options, juce::String& error)
{
    // The assignment is tried on scratch tags so that a bad one is refused while parsing; the real
    // tags get it later, in tagsForMaster.
    Tags checked;
    if (! applyTagAssignment (value, checked, error))
        return false;
    options.tagAssignments.add (value);
    return true;
}

bool setProfile (const juce::String& value, RenderOptions& options, juce::String& error)
{
    if (profileNamed (value) == nullptr)
    {
        error = "takes " + profileNames() + " (orvo-render profiles lists their figures), got '" + value + "'";
        return false;
    }
    options.profile = value;
    return true;
}

bool setDeliverProfiles (const juce::String& value, RenderOptions& options, juce::String& error)
{
    // "streaming, ,cd" splits into three words, and trimming and dropping the empty one leave two
    // names.
    auto names = juce::StringArray::fromTokens (value, ",", "");
    names.trim();
    names.removeEmptyStrings();
    options.deliverProfiles.clear();
    for (const auto& name : names)
    {
        const auto* profile = profileNamed (name);
        if (profile == nullptr)
        {
            error =
                "takes profiles from " + profileNames() + ", comma-separated, e.g. streaming,cd; got '" + name + "'";
            return false;
        }
        // The profile's own name is stored, not the word typed, and a repeat is dropped, so
        // "cd,cd" delivers once.
        options.deliverProfiles.addIfNotAlreadyThere (profile->name);
    }
    // A value of only commas or spaces leaves the list empty, which is refused here.
    if (options.deliverProfiles.isEmpty())
        error = "takes profiles from " + profileNames() + ", comma-separated, e.g. streaming,cd";
    return error.isEmpty();
}

bool setCodecChecks (const juce::String& value, RenderOptions& options, juce::String& error)
{
    return parseLossyCodecs (value, options.codecChecks, error);
}

// A file's header holds its rate in whole Hz: 44100.5 would be written as
// 44101 while the report said 44100.5.
OptionValue sampleRateValue (std::optional<double> RenderOptions::*field)
{
    return { rangeText (minSampleRate, maxSampleRate) + ", whole Hz",
             [field] (const juce::String& value, RenderOptions& options, juce::String& error)
             {
                 double number = 0.0;
                 // Comparing with floor refuses a fractional rate such as 44100.5, which is in
                 // range but not whole.
                 if (parseNumber (value, number) && number >= minSampleRate && number <= maxSampleRate
                     && number == std::floor (number))
                 {
                     // The member pointer lets the same checker fill whichever rate field it was
                     // made for.
                     options.*field = number;
                     return true;
                 }
                 error = "{name} takes a sample rate in whole Hz from " + rangeText (minSampleRate, maxSampleRate)
                         + ", e.g. {name} 48000; got '" + value + "'";
                 return false;
             } };
}

// The order of the rows is the order of the help text, and findOption returns the first row that
// matches.
std::vector<OptionRow> makeTable()
{
    return {
        { "--plugin",
          "",
          "BUNDLE",
          "the VST3 bundle to host",
          "~/.vst3/RO Dizedad.vst3 when installed, else the one built beside the tool",
          measuringCommands | infoCommand,
          folderValue (&RenderOptions::bundle) },
        { "--block",
          "",
          "N",
          "host block size",
          juce::String (defaultBlockSize),
          measuringCommands,
          wholeNumberValue (1, maxBlockSize, &RenderOptions::blockSize) },
        { "--format",
          "",
          "F",
          "the file format written",
          "from OUT's extension (album: the input's format)",
          deliveryCommands,
          choiceValue ({ "wav", "flac", "aiff" },
                       [] (int index, RenderOptions& o) {
                           // The index comes from the same word list that choiceValue was given,
                           // so the two lists must stay in the same order.
                           o.outputFormat.file = fileFormatNamed (juce::StringArray{ "wav", "flac", "aiff" }[index]);
                       }) },
        { "--bits",
          "",
          "B",
          "the word length written (FLAC holds 16 or 24)",
          "the input's word length",
          measuringCommands,
          customValue ("16, 24 or 32f", setOutputWord) },
        { "--dither",
          "",
          "D",
          "the dither added when reducing to 16 or 24 bits; shaped moves its noise away from 1-6 kHz "
          "(44.1 and 48 kHz output)",
          "tpdf",
          measuringCommands,
          choiceValue ({ "tpdf", "shaped", "none" },
                       [] (int index, RenderOptions& o)
                       {
                           // The index follows the order of the words "tpdf", "shaped" and "none".
                           constexpr DitherKind kinds[] = { DitherKind::tpdf, DitherKind::shaped, DitherKind::none };
                           o.outputFormat.dither = kinds[index];
                       }) },
        { "--float",
          "",
          "",
          "the same as --bits 32f",
          "",
          deliveryCommands,
          customValue ({},
                       [] (const juce::String&, RenderOptions& o, juce::String&)
                       {
                           // This sets the same field as --bits 32f, so whichever of the two comes
                           // later on the line wins.
                           o.outputFormat.word = WordLength::float32;
                           return true;
                       }) },
        { "--allow-truncated",
          "",
          "",
          "accept the render of a truncated input (exit 0 instead of 1)",
          "",
          measuringCommands,
          switchValue (&RenderOptions::allowTruncated) },
        { "--nonfinite-as-silence",
          "",
          "",
          "read samples that are NaN or infinite as silence instead of refusing the input as damaged",
          "",
          measuringCommands,
          switchValue (&RenderOptions::nonfiniteAsSilence) },
        { "--overwrite",
          "-y",
          "",
          "replace output files that exist (never an input), once the new ones are complete",
          "",
          writingCommands,
          switchValue (&RenderOptions::overwrite) },
        { "--overwrite-input",
          "",
          "",
          "allow a master to replace its own input, once the render is complete",
          "",
          deliveryCommands,
          switchValue (&RenderOptions::overwriteInput) },
        { "--set",
          "",
          "ID=VALUE",
          "a parameter in its own units, e.g. threshold=-6, mode=Loud, split=on (repeatable)",
          "",
          measuringCommands,
          customValue ("see the parameters below", addAssignment) },
        { "--state",
          "",
          "FILE",
          "start from a saved state",
          "",
          measuringCommands,
          fileValue (&RenderOptions::stateFile) },
        { "--save-state",
          "",
          "FILE",
          "save the plug-in's state after the render (album: the one setting every track got)",
          "",
          renderCommand | albumCommand,
          fileValue (&RenderOptions::saveStateFile) },
        { "--target-lufs",
          "",
          "X",
          "reach X LUFS: lowers the threshold, or trims the input when it is louder",
          "none",
          measuringCommands,
          numberValue (-70.0, 0.0, "a number of LUFS", &RenderOptions::targetLufs) },
        { "--max-true-peak",
          "",
          "X",
          "the true-peak limit in dBTP",
          "the ceiling, with --target-lufs or --bits 16",
          measuringCommands,
          numberValue (-20.0, 0.0, "a level in dBTP", &RenderOptions::maxTruePeakDb) },
        { "--trim",
          "",
          "DB",
          "turn the input down (or up) by DB before the plug-in",
          "0",
          measuringCommands,
          numberValue (-largestTrimDb, largestTrimDb, "a gain in dB", &RenderOptions::trimDb) },
        { "--closest",
          "",
          "",
          "write the closest file when the target cannot be met",
          "",
          deliveryCommands,
          switchValue (&RenderOptions::closest) },
        { "--jobs",
          "",
          "N",
          "plug-in instances at work at once",
          "one per core",
          measuringCommands,
          wholeNumberValue (1, maxJobs, &RenderOptions::jobs) },
        { "--profile",
          "",
          "NAME",
          "a delivery's target, true-peak limit, word length, rate and codec checks in one word; your own "
          "options override it (orvo-render profiles lists them)",
          "none",
          measuringCommands,
          customValue (profileNames(), setProfile) },
        { "--deliver",
          "",
          "PROFILES",
          "one master per profile (comma-separated) into OUTDIR, analysing IN once: orvo-render IN --deliver "
          "streaming,podcast OUTDIR",
          "",
          renderCommand,
          customValue (profileNames(), setDeliverProfiles) },
        { "--codec-check",
          "",
          "LIST",
          "encode the master with these codecs (AAC-LC 256 kb/s, MP3 320 kb/s, Opus 160 kb/s, Vorbis q9 "
          "about 320 kb/s) and hold the true-peak limit in their decodes too",
          "none",
          deliveryCommands,
          customValue ("aac, mp3, opus and vorbis, comma-separated", setCodecChecks) },
        { "--preview",
          "",
          "DIR",
          "write the checked encodes into DIR, named after each master (every codec without --codec-check)",
          "",
          deliveryCommands,
          folderValue (&RenderOptions::previewFolder) },
        { "--tag",
          "",
          "KEY=VALUE",
          "set a tag of the master, or clear it with an empty VALUE (repeatable); the input's tags are kept",
          "",
          deliveryCommands,
          customValue (tagNames(), addTagAssignment) },
        { "--json",
          "",
          "FILE",
          "the report as JSON",
          "",
          measuringCommands | ledgerCommand,
          fileValue (&RenderOptions::jsonFile) },
        { "--manifest",
          "",
          "FILE",
          "the tracks of a catalogue: CSV with the columns input, output and any option of a track "
          "(target_lufs, profile, tag:isrc, set:threshold...), or JSON Lines (.jsonl) with the same keys; "
          "names relative to the manifest's folder",
          "",
          batchCommand,
          fileValue (&RenderOptions::manifestFile) },
        { "--ledger",
          "",
          "PATH",
          "append a JSON line for every finished track to PATH (a folder, with a trailing '/': a file per "
          "shard in it), and skip the tracks it says are done with the same input, settings and output",
          "",
          batchCommand,
          customValue ("a file, or a folder ending in '/'", setLedger) },
        { "--shard",
          "",
          "K/N",
          "master only the K-th of N slices of the tracks, the same slices on every run; a Slurm array task "
          "takes its own slice without it",
          "the whole batch",
          batchCommand,
          customValue ("1/1 to N/N", setShard) },
        { "--png-editor",
          "",
          "FILE",
          "the plug-in's editor after the render",
          "",
          renderCommand,
          fileValue (&RenderOptions::editorPng) },
        { "--png-plot",
          "",
          "FILE",
          "loudness, output level, reductions and ceiling over time",
          "",
          renderCommand,
          fileValue (&RenderOptions::plotPng) },
        { "--html",
          "",
          "FILE",
          "the report as one self-contained web page: figures, settings and the plot",
          "",
          renderCommand,
          fileValue (&RenderOptions::htmlFile) },
        { "--make-demo",
          "",
          "FILE",
          "write a music-like demo as WAV, FLAC or AIFF (by its extension)",
          "",
          demoCommand,
          fileValue (&RenderOptions::output) },
        { "--seconds",
          "",
          "S",
          "the demo's length",
          shortNumber (demoSeconds),
          demoCommand,
          numberValue (0.1, longestDemoSeconds, "a number of seconds", &RenderOptions::demoSeconds) },
        { "--rate",
          "",
          "HZ",
          "the output's sample rate, converted by libsoxr (very high quality) after the plug-in and before the "
          "dither (analyze measures at it); with --make-demo, the demo's rate",
          "the input's (the demo: " + shortNumber (demoSampleRate) + ")",
          demoCommand | measuringCommands,
          sampleRateValue (&RenderOptions::rate) },
        { "--help", "-h", "", "this text", "", everyCommand, switchValue (&RenderOptions::help) },
        { "--version",
          "",
          "",
          "the tool's version and the hosted plug-in's",
          "",
          everyCommand,
          switchValue (&RenderOptions::version) },
    };
}
} // namespace

// The value is ignored; giving a switch twice just sets it true again.
OptionValue switchValue (bool RenderOptions::*field)
{
    return { {},
             [field] (const juce::String&, RenderOptions& options, juce::String&)
             {
                 options.*field = true;
                 return true;
             } };
}

// The range text is derived from the bounds alone; form only names the quantity in the error
// message.
OptionValue numberValue (double low, double high, const juce::String& form, std::optional<double> RenderOptions::*field)
{
    return { rangeText (low, high),
             [=] (const juce::String& value, RenderOptions& options, juce::String& error)
             {
                 double number = 0.0;
                 if (parseNumber (value, number) && number >= low && number <= high)
                 {
                     options.*field = number;
                     return true;
                 }
                 error = "{name} takes " + form + " from " + rangeText (low, high) + ", e.g. {name} "
                         + shortNumber (juce::jlimit (low, high, -1.0)) + "; got '" + value + "'";
                 return false;
             } };
}

OptionValue wholeNumberValue (int low, int high, int RenderOptions::*field)
{
    return { juce::String (low) + " to " + juce::String (high),
             [=] (const juce::String& value, RenderOptions& options, juce::String& error)
             {
                 // Digits only, so "-3" and "+3" are refused; at most nine digits keeps
                 // getIntValue within int before the range check.
                 if (value.isNotEmpty() && value.length() < 10 && value.containsOnly ("0123456789")
                     && value.getIntValue() >= low && value.getIntValue() <= high)
                 {
                     options.*field = value.getIntValue();
                     return true;
                 }
                 error = "takes a whole number from " + juce::String (low) + " to " + juce::String (high) + ", got '"
                         + value + "'";
                 return false;
             } };
}

OptionValue fileValue (juce::File RenderOptions::*field)
{
    return { {}, [field] (const juce::String& value, RenderOptions& options, juce::String& error) {
                // "{name}" is passed as the subject so that parseCommandLine writes the option's
                // name into any error.
                return fileArgument ("{name}", value, options.*field, error);
            } };
}

OptionValue folderValue (juce::File RenderOptions::*field)
{
    return { {},
             [field] (const juce::String& value, RenderOptions& options, juce::String& error)
             {
                 if (value.isEmpty())
                 {
                     error = "needs a folder name";
                     return false;
                 }
                 // Unlike fileValue, no folder-name checks are made, so a trailing '/' is accepted
                 // here.
                 options.*field = fileAsTyped (value);
                 return true;
             } };
}

OptionValue choiceValue (const juce::StringArray& words, std::function<void (int, RenderOptions&)> store)
{
    auto range = words.joinIntoString (", ");
    if (words.size() > 1)
        range = words.joinIntoString (", ", 0, words.size() - 1) + " or " + words[words.size() - 1];
    return { range,
             [=] (const juce::String& value, RenderOptions& options, juce::String& error)
             {
                 // Matching ignores case, so "WAV" selects the same index as "wav".
                 const auto index = words.indexOf (value, true);
                 if (index < 0)
                 {
                     error = "takes " + range + ", got '" + value + "'";
                     return false;
                 }
                 store (index, options);
                 return true;
             } };
}

OptionValue customValue (const juce::String& range, ApplyOption apply)
{
    return { range, std::move (apply) };
}

const std::vector<OptionRow>& optionTable()
{
    // Built once on first use; the OptionRow pointers that findOption returns stay valid for the
    // whole run.
    static const auto table = makeTable();
    return table;
}

const OptionRow* findOption (const juce::String& name)
{
    // Names are compared exactly here; case and the count of dashes are forgiven only by
    // nearestOption.
    for (const auto& row : optionTable())
        if (name == row.name || (row.shortName.isNotEmpty() && name == row.shortName))
            return &row;
    return nullptr;
}

juce::String nearestOption (const juce::String& typed)
{
    // "--Jbos=4" is reduced to "jbos" before any comparison.
    const auto bare = withoutDashes (typed.upToFirstOccurrenceOf ("=", false, false));
    if (bare.isEmpty())
        return {};

    // One letter: a short form in the other case, or the only long name it starts.
    if (bare.length() == 1)
    {
        juce::StringArray starting;
        for (const auto& row : optionTable())
        {
            // "-Y" becomes "y", which equals the short form of --overwrite, so "-y" is suggested.
            if (row.shortName.isNotEmpty() && withoutDashes (row.shortName) == bare)
                return row.shortName;
            if (withoutDashes (row.name).startsWith (bare))
                starting.add (row.name);
        }
        // "-v" starts only --version and is suggested; "-j" starts both --jobs and --json, so
        // nothing is suggested.
        return starting.size() == 1 ? starting[0] : juce::String();
    }

    juce::StringArray prefixed;
    const OptionRow* nearest = nullptr;
    auto nearestDistance = std::numeric_limits<int>::max();
    for (const auto& row : optionTable())
    {
        const auto name = withoutDashes (row.name);
        if (name == bare)
            return row.name; // one dash where two belong, or another case
        if (name.startsWith (bare))
            prefixed.add (row.name);
        // The comparison is strict, so among equal distances the earlier row wins: "jbos" is 2
        // from both "jobs" and "json", and --jobs comes first.
        if (const auto distance = editDistance (bare, name); distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = &row;
        }
    }
    // One option starting with what was typed is taken as meant: "--manif" gives --manifest.
    if (prefixed.size() == 1)
        return prefixed[0];
    // Several options start so ("--png"): any guess would be one of them at random.
    if (prefixed.size() > 1)
        return {};
    // At least two edits are allowed, more for long names: 4 letters allow 2, and 12 letters allow
    // 4.
    const auto allowed = juce::jmax (2, bare.length() / 3);
    return nearest != nullptr && nearestDistance <= allowed ? nearest->name : juce::String();
}

bool fileArgument (const juce::String& what, const juce::String& text, juce::File& file, juce::String& error)
{
    if (text.isEmpty())
    {
        error = what + " needs a file name";
        return false;
    }
    // juce::File drops a trailing '/', which would turn a folder's name into a file's.
    if (text.endsWith ("/") || text == "." || text == ".." || text.endsWith ("/.") || text.endsWith ("/.."))
    {
        error = what + " " + text + " names a folder; give a file name";
        return false;
    }
    file = fileAsTyped (text);
    // Bytes that are not text came in as U+FFFD, so such a name finds no file.
    if (text.containsChar (family::replacementCharacter) && ! file.exists())
    {
        error = what + " " + text + " has bytes in its name that are not UTF-8 text (shown as "
                + juce::String::charToString (family::replacementCharacter) + "); rename it to UTF-8";
        return false;
    }
    return true;
}

bool parseCommandLine (const juce::StringArray& args,
                       unsigned command,
                       const juce::String& commandName,
                       RenderOptions& options,
                       juce::StringArray& positional,
                       juce::String& error)
{
    // The "=value" is stripped first, so "--trim=3" as the next word still counts as an option.
    const auto isOption = [] (const juce::String& word)
    { return findOption (word.upToFirstOccurrenceOf ("=", false, false)) != nullptr; };

    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // A lone "-" and any word not starting with '-' are positional, and after "--" every word
        // is.
        if (optionsEnded || arg == "-" || ! arg.startsWith ("-"))
        {
            positional.add (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only long forms take an inline value; "-y=1" is looked up whole, fails, and gets "-y" as
        // its suggestion.
        const auto inline_ = arg.startsWith ("--") && arg.contains ("=");
        const auto name = inline_ ? arg.upToFirstOccurrenceOf ("=", false, false) : arg;
        const auto* row = findOption (name);
        if (row == nullptr)
        {
            error = "unknown option " + name;
            if (const auto nearest = nearestOption (name); nearest.isNotEmpty())
                error << " (did you mean " << nearest << "?)";
            return false;
        }
        // The row exists but its bitmask excludes the running command, so the message names the
        // commands that take it.
        if ((row->commands & command) == 0)
        {
            error = row->name + " is not an option of " + commandName + "; it is for " + commandsOf (row->commands);
            return false;
        }

        juce::String value;
        if (row->takesValue())
        {
            if (inline_)
                value = arg.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < args.size() && ! isOption (args[i + 1]))
                value = args[++i];
            else
            {
                error = row->name + " needs a value (" + row->name + " " + row->valueName + ")";
                return false;
            }
        }
        else if (inline_)
        {
            error = row->name + " takes no value, got '" + arg.fromFirstOccurrenceOf ("=", false, false) + "'";
            return false;
        }

        juce::String problem;
        if (! row->value.apply (value, options, problem))
        {
            // A message with "{name}" gets the option's name written in; otherwise the name is put
            // before it, as in "--jobs takes a whole number from 1 to 64, got 'x'".
            error = problem.contains ("{name}") ? problem.replace ("{name}", row->name) : row->name + " " + problem;
            // "--set threshold -6": the value went into a word of its own.
            if (row->valueName.contains ("=") && ! value.contains ("=") && ! inline_ && i + 1 < args.size()
                && ! isOption (args[i + 1]))
                error << " (did you mean " << row->name << " " << value << "=" << args[i + 1] << "?)";
            return false;
        }
    }
    return true;
}

juce::String describeOptions()
{
    juce::String text;
    for (const auto& row : optionTable())
    {
        auto left = "  " + (row.shortName.isNotEmpty() ? row.shortName + ", " : juce::String()) + row.name;
        if (row.takesValue())
            left << " " << row.valueName;
        // A left column longer than 24 letters is not cut; padding adds nothing, and the help
        // simply follows after the space.
        text << left.paddedRight (' ', helpColumn - 1) << " " << row.help << "\n";

        juce::StringArray details;
        if (row.value.range.isNotEmpty())
            details.add (row.valueName + ": " + row.value.range);
        if (row.defaultText.isNotEmpty())
            details.add ("default: " + row.defaultText);
        // --jobs and --json cover every delivery command and get no note; --manifest gets "for
        // batch".
        if ((row.commands & deliveryCommands) != deliveryCommands)
            details.add ("for " + commandsOf (row.commands));
        if (! details.isEmpty())
            text << juce::String().paddedRight (' ', helpColumn) << details.joinIntoString ("; ") << "\n";
    }
    return text;
}
namespace
{
int leadingSpaces (const juce::String& line)
{
    int n = 0;
    while (n < line.length() && line[n] == ' ')
        ++n;
    return n;
}

// Where a wrapped line's continuations start: under its second column
// ("  --jobs N     plug-in ...", "  threshold    -20 to 0 dB"), or under its
// first word when it has no column that leaves room.
int hangingIndent (const juce::String& line, int width)
{
    const auto leading = leadingSpaces (line);
    // The first double space after the indent marks the end of the first column; a line without
    // one, such as a details line, keeps its own indent.
    const auto gap = line.indexOf (leading, "  ");
    if (gap < 0)
        return leading;
    auto column = gap;
    while (column < line.length() && line[column] == ' ')
        ++column;
    // A help line's second column starts at 26, so at width 80 (26 < 40) continuations line up
    // under the help; at width 50 (26 ≥ 25) they fall back to the leading spaces.
    return column < width / 2 ? column : leading;
}
} // namespace

juce::String wrapToWidth (const juce::String& text, int width)
{
    // The width is raised to minimumHelpWidth.
    width = juce::jmax (minimumHelpWidth, width);
    juce::StringArray wrapped;
    // "<=" lets text that ends in '\n' keep its final empty line, and empty text yields one empty
    // line.
    for (int start = 0; start <= text.length();)
    {
        auto end = text.indexOfChar (start, '\n');
        if (end < 0)
            end = text.length();
        auto line = text.substring (start, end);
        start = end + 1;
        const auto indent = hangingIndent (line, width);
        while (line.length() > width)
        {
            // The last space that fits, past the indent; a word longer than the line stays whole.
            auto cut = line.substring (0, width + 1).lastIndexOfChar (' ');
            if (cut <= indent)
                cut = line.indexOf (width, " ");
            // Without any space past the indent, the rest of the line stays whole, and the loop
            // ends.
            if (cut <= indent)
                break;
            wrapped.add (line.substring (0, cut).trimEnd());
            // Each continuation is prefixed with the hanging indent, so it lines up under its
            // column.
            line = juce::String::repeatedString (" ", indent) + line.substring (cut).trimStart();
        }
        wrapped.add (line);
    }
    return wrapped.joinIntoString ("\n");
}

int helpWidth()
{
    constexpr int notATerminal = 80, widest = 160;
#if defined(__unix__) || defined(__APPLE__)
    // Output that is not a terminal always gets 80 columns, so piped or saved help does not depend
    // on the window.
    if (! ::isatty (STDOUT_FILENO))
        return notATerminal;
    winsize size{};
    if (::ioctl (STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return juce::jlimit (minimumHelpWidth, widest, (int) size.ws_col);
    // COLUMNS is read only when the terminal query fails or reports zero columns; a value that is
    // not a positive number is ignored.
    if (const auto* columns = std::getenv ("COLUMNS"))
        if (const auto n = juce::String (columns).getIntValue(); n > 0)
            return juce::jlimit (minimumHelpWidth, widest, n);
#endif
    // On other platforms, and when nothing gives a width, help is wrapped at 80 columns.
    return notATerminal;
}
} // namespace render
