#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace render
{
struct RenderOptions;

// The commands an option belongs to, a bit each.
enum CommandBit : unsigned
{
    renderCommand = 1u << 0,
    albumCommand = 1u << 1,
    infoCommand = 1u << 2,
    demoCommand = 1u << 3,
    batchCommand = 1u << 4,
    analyzeCommand = 1u << 5,
    profilesCommand = 1u << 6,
    ledgerCommand = 1u << 7,
    everyCommand = ~0u,
};

// Stores an option's value in the options record; false with a message.
// A switch gets an empty value.
using ApplyOption = std::function<bool (const juce::String& value, RenderOptions& options, juce::String& error)>;

// What an option's value may be (for --help) and how it is stored.
struct OptionValue
{
    juce::String range; // "-70 to 0", "wav, flac or aiff"; empty for a switch or a name
    ApplyOption apply;
};

// One row of the command line: parsing, the hints and --help all come from it.
struct OptionRow
{
    juce::String name;        // "--target-lufs"
    juce::String shortName;   // "-y", or empty
    juce::String valueName;   // "X", "FILE"; empty for a switch
    juce::String help;        // one line
    juce::String defaultText; // shown as "default: ..."; empty when there is none
    unsigned commands = everyCommand;
    OptionValue value;

    bool takesValue() const { return valueName.isNotEmpty(); }
};

// Value kinds for the rows. Each refuses with the option's name, what it takes
// and what it got.
OptionValue switchValue (bool RenderOptions::*field);
OptionValue
    numberValue (double low, double high, const juce::String& form, std::optional<double> RenderOptions::*field);
OptionValue wholeNumberValue (int low, int high, int RenderOptions::*field);
// A file name, relative to the working directory. One ending in '/' names a
// folder and is refused.
OptionValue fileValue (juce::File RenderOptions::*field);
// A folder, relative to the working directory.
OptionValue folderValue (juce::File RenderOptions::*field);
// One of a few words; store gets the word's index.
OptionValue choiceValue (const juce::StringArray& words, std::function<void (int, RenderOptions&)> store);
// Anything else: apply checks and stores, range describes it for --help.
OptionValue customValue (const juce::String& range, ApplyOption apply);

// Every option of every command.
const std::vector<OptionRow>& optionTable();

// The row named by a long or short name, or null.
const OptionRow* findOption (const juce::String& name);

// The known option closest to what was typed ("-target-lufs", "--target-luf",
// "-V"), or empty when none is close.
juce::String nearestOption (const juce::String& typed);

// Reads options into the record and the other words into positional, for one
// command. "--name=value" and "--name value" are the same; "--" ends the
// options. False with a one-line message.
bool parseCommandLine (const juce::StringArray& args,
                       unsigned command,
                       const juce::String& commandName,
                       RenderOptions& options,
                       juce::StringArray& positional,
                       juce::String& error);

// The options part of --help: each option with its value, range and default.
juce::String describeOptions();

// Text broken at spaces into lines of at most width characters (a word longer
// than that stays whole); a continuation is indented under the line's second
// column, so that a table of names and descriptions stays one.
constexpr int minimumHelpWidth = 40;
juce::String wrapToWidth (const juce::String& text, int width);
// The width --help wraps to: the terminal's, or 80 when standard output is
// not a terminal.
int helpWidth();

// A file name given on the command line: relative to the working directory.
// False with a message when it ends in '/' (a folder, where a file is wanted).
bool fileArgument (const juce::String& what, const juce::String& text, juce::File& file, juce::String& error);
} // namespace render
