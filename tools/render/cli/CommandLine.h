#pragma once

#include "tools/render/delivery/Renderer.h"
#include "tools/render/io/AudioFiles.h"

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
    std::function<void (double)> progress;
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

struct RenderOptions
{
    juce::File input, output, bundle;
    int blockSize = defaultBlockSize;
    OutputRequest outputFormat;    // --format, --bits, --dither
    bool allowTruncated = false;   // a truncated input rendered as far as it goes is a success
    bool overwriteInput = false;   // OUT may be IN
    juce::StringArray assignments; // --set ID=VALUE
    juce::File stateFile, saveStateFile, jsonFile, editorPng, plotPng;
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDb; // by default the ceiling, when the output is delivered
    std::optional<double> trimDb;        // input trim before the plug-in, by hand
    bool closest = false;                // write the closest file when the target is not met
    int jobs = 0;                        // plug-in instances at work at once; 0: one per core
};

// Options shared by render and album: i is on the option; false when arg is not one of them.
bool parseDeliveryOption (const juce::StringArray& args, int& i, RenderOptions& options, juce::String& error);

class AudioFileSource;
// The format asked for, else OUT's extension; the word length asked for, else the input's.
OutputFormat chooseOutputFormat (const RenderOptions& options, const AudioFileSource& input);

// Parses options, collecting the other words in positional; false with a message.
bool parseOptions (const juce::StringArray& args,
                   RenderOptions& options,
                   juce::StringArray& positional,
                   juce::String& error);

// Parses "IN OUT [options]"; false with a message.
bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error);

int runRender (const RenderOptions& options, Console& console);
int runInfo (const juce::File& bundle, Console& console);
int runMakeDemo (const juce::File& file, double seconds, double sampleRate, Console& console);

// The whole command line (without the program name). defaultBundle is used
// when --plugin is not given.
int runCommandLine (const juce::StringArray& args, const juce::File& defaultBundle, Console& console);

juce::String usage();
} // namespace render
