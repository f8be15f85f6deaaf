#pragma once

#include "tools/render/catalog/Shard.h"
#include "tools/render/delivery/JobProgress.h"
#include "tools/render/delivery/PassPool.h"
#include "tools/render/delivery/Renderer.h"
#include "tools/render/io/AudioFiles.h"
#include "tools/render/io/LossyCodec.h"

#include <functional>
#include <optional>

namespace render
{
// Where the tool's words go: standard output for the report, standard error
// for errors and progress. Tests collect them instead.
struct Console
{
    std::function<void (const juce::String&)> out, err;
    // Redraws a progress bar; empty when standard error is not a terminal.
    JobProgress::Listener progress;

    // The orvo-render program, for commands that run parts of their work in
    // processes of its own (batch); empty when there is none.
    juce::File program;
    // That program held open since the start (-1 where it cannot be): a
    // worker runs this very file, whatever its name leads to by then.
    int programDescriptor = -1;
    // A batch's worker: a line for its batch (progress, its report, the
    // temporaries it makes); empty in any other process.
    std::function<void (const juce::String&)> toBatch;
    // A batch's worker hands its report (the JSON --json would hold) to the
    // batch this way instead of writing a file.
    std::function<void (const juce::String&)> jsonReport;

    // A job's progress, shown when there is a bar and the job's audio lasts long enough to need one.
    JobProgress::Listener progressFor (double seconds) const;
};

// Inputs shorter than this get no progress bar.
constexpr double progressMinSeconds = 5.0;

enum ExitCode
{
    success = 0,
    failure = 1,    // bad input, an unreadable or unwritable file, a plug-in that will not load
    usageError = 2, // bad options or parameter values
    notReached = 3, // the loudness target or the true-peak limit was not met
};

// Every option of every command, as parsed from the option table
// (OptionTable.cpp): a new option is a row there and, at most, a field here.
struct RenderOptions
{
    juce::File input, output, bundle;
    int blockSize = defaultBlockSize;
    OutputRequest outputFormat;    // --format, --bits, --dither
    bool allowTruncated = false;   // a truncated input rendered as far as it goes is a success
    bool nonfiniteAsSilence = false; // NaN and infinite samples are silence, not damage
    bool overwrite = false;        // outputs may replace files that exist (never an input)
    bool overwriteInput = false;   // a master may replace its own input
    juce::StringArray assignments; // --set ID=VALUE
    juce::File stateFile, saveStateFile, jsonFile, editorPng, plotPng;
    juce::File htmlFile; // the report as one page for a browser
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDb;     // by default the ceiling, when the output is delivered
    std::optional<double> trimDb;            // input trim before the plug-in, by hand
    bool closest = false;                    // write the closest file when the target is not met
    int jobs = 0;                            // plug-in instances at work at once; 0: one per core
    std::optional<double> demoSeconds, rate; // --make-demo's length and rate
    bool help = false, version = false;
    std::vector<LossyCodec> codecChecks; // --codec-check: decodes that must hold the limit too
    juce::String profile;                // --profile NAME
    juce::StringArray deliverProfiles;   // --deliver PROFILE,PROFILE…
    juce::StringArray tagAssignments;    // --tag KEY=VALUE, in order
    juce::File previewFolder;            // --preview: where the encodes go
    juce::File manifestFile;             // batch --manifest: the tracks of a catalogue
    juce::File ledgerPath;               // batch --ledger: a file, or a folder of a file per shard
    bool ledgerNamedAsFolder = false;    // --ledger's name ended in '/'
    std::optional<Shard> shard;          // batch --shard K/N
    // The words after the command's own, as typed: a batch hands them to its workers.
    juce::StringArray commandLine;
};

class AudioFileSource;
// The format asked for, else OUT's extension; the word length asked for, else the input's.
OutputFormat chooseOutputFormat (const RenderOptions& options, const AudioFileSource& input);

class PluginSettings;
// The plug-in's settings for a command: the saved state if any, then every
// --set in order; false with a message.
bool loadSettings (const RenderOptions& options, PluginSettings& settings, Console& console);

// What renders of one input share (--deliver): the input's analysis and the
// plug-in's instances, filled by the first render and reused by the others.
struct SharedAnalysis
{
    std::unique_ptr<PluginPool> pool;
    LoudnessMeasurement input;
    juce::int64 framesHeld = 0;
    bool truncated = false;
    juce::String truncation;
    juce::String nonfinite; // what describeNonfinite() said, empty when all is finite
};

// NaN or infinite samples in an input: a refusal (exit 1), or with
// --nonfinite-as-silence a warning; empty when there were none.
juce::String nonfiniteRefusal (const juce::String& found, const RenderOptions& options);

int runRender (const RenderOptions& options, Console& console, SharedAnalysis* shared = nullptr);
int runInfo (const juce::File& bundle, Console& console);
// --make-demo FILE: the demo in the format FILE's extension names.
int runMakeDemo (const RenderOptions& options, Console& console);
// --version: the tool's and the bundle's.
int runVersion (const juce::File& bundle, Console& console);

// The whole command line (without the program name). defaultBundle is used
// when --plugin is not given.
int runCommandLine (const juce::StringArray& args, const juce::File& defaultBundle, Console& console);

// --help: the commands, every option with its range and default, the exit
// statuses and the parameters.
juce::String helpText();

} // namespace render
