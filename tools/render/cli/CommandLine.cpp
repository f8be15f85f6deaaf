#include "tools/render/cli/CommandLine.h"

#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/Numbers.h"
#include "tools/render/delivery/PendingOutputs.h"
#include "tools/render/hosting/HostView.h"
#include "tools/render/hosting/PluginSettings.h"
#include "tools/render/io/Demo.h"
#include "tools/render/io/Dither.h"
#include "tools/render/measure/LoudnessMeter.h"
#include "tools/render/report/Pictures.h"
#include "tools/render/report/Report.h"

#include "processor/PluginProcessor.h"

#include <thread>

namespace render
{
namespace
{
bool fail (Console& console, const juce::String& message)
{
    console.err ("orvo-render: " + message + "\n");
    return false;
}

int failWith (Console& console, const juce::String& message, int code)
{
    fail (console, message);
    return code;
}

juce::File fileArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

bool parseInt (const juce::String& text, int& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return false;
    value = text.getIntValue();
    return true;
}

bool parseDouble (const juce::String& text, double& value)
{
    return parseNumber (text, value);
}

// Loads the saved state if any, then applies every --set in order.
bool buildSettings (const RenderOptions& options, PluginSettings& settings, Console& console)
{
    juce::String error;
    if (options.stateFile != juce::File())
    {
        juce::MemoryBlock blob;
        if (! options.stateFile.loadFileAsData (blob))
            return fail (console, "cannot read the state file " + options.stateFile.getFullPathName());
        if (! settings.loadState (blob, error))
            return fail (console, options.stateFile.getFullPathName() + ": " + error);
    }
    for (const auto& assignment : options.assignments)
        if (! settings.apply (assignment, error))
            return fail (console, error);
    return true;
}

juce::StringArray describeSettings (const PluginSettings& settings)
{
    juce::StringArray shown;
    for (const auto* id : { ParamIds::threshold,
                            ParamIds::ceiling,
                            ParamIds::mode,
                            ParamIds::lookahead,
                            ParamIds::attack,
                            ParamIds::release,
                            ParamIds::autoRelease,
                            ParamIds::clipDrive,
                            ParamIds::clipMode,
                            ParamIds::match,
                            ParamIds::bite,
                            ParamIds::split,
                            ParamIds::bass })
        shown.add (juce::String (id) + " " + settings.text (id));
    // Switches that change what is heard entirely are named only when on.
    for (const auto* id : { ParamIds::bypass, ParamIds::delta })
        if (settings.get (id) > 0.5f)
            shown.add (juce::String (id) + " On");
    return shown;
}

void fillPluginIdentity (Report& report, const HostedPlugin& hosted, const juce::File& bundle)
{
    const auto& d = hosted.description();
    report.pluginName = d.name;
    report.pluginVendor = d.manufacturerName;
    report.pluginVersion = d.version;
    report.bundlePath = bundle.getFullPathName();
}

bool writeExtras (const RenderOptions& options,
                  const Report& report,
                  const LevelTrace& levels,
                  HostedPlugin& hosted,
                  OrvoAudioProcessor& companion,
                  Console& console)
{
    juce::String error;
    if (options.saveStateFile != juce::File()
        && ! writeFileAtomically (options.saveStateFile, hosted.getPluginState(), error))
        return fail (console, error);
    if (options.jsonFile != juce::File())
    {
        const auto json = reportAsJson (report);
        if (! writeFileAtomically (options.jsonFile,
                                   juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()),
                                   error))
            return fail (console, error);
    }
    if (options.plotPng != juce::File()
        && ! writePlotPng (levels, report.feed, report.ceilingDb, options.plotPng, error))
        return fail (console, error);
    if (options.editorPng != juce::File() && ! writeEditorPng (companion, options.editorPng, error))
        return fail (console, error);
    return true;
}

// Every file the render will write, checked before the work starts.
bool checkOutputs (const RenderOptions& options, Console& console)
{
    for (const auto& file :
         { options.output, options.saveStateFile, options.jsonFile, options.editorPng, options.plotPng })
        if (file != juce::File())
            if (const auto problem = checkWritable (file); problem.isNotEmpty())
                return fail (console, problem);
    if (! options.outputFormat.file && ! fileFormatOf (options.output))
        return fail (console,
                     "cannot tell the format of " + options.output.getFullPathName()
                         + " from its name: name it .wav, .flac or .aiff, or give --format");
    if (sameFile (options.input, options.output) && ! options.overwriteInput)
        return fail (console,
                     options.output.getFullPathName() + " is the input file " + options.input.getFullPathName()
                         + "; give --overwrite-input to replace it");
    return true;
}

bool parseFlag (const juce::String& arg, RenderOptions& options)
{
    if (arg == "--float")
        options.outputFormat.word = WordLength::float32;
    else if (arg == "--allow-truncated")
        options.allowTruncated = true;
    else if (arg == "--overwrite-input")
        options.overwriteInput = true;
    else
        return false;
    return true;
}

// --format, --bits and --dither; false with a message when the value is not one of theirs.
bool parseOutputOption (const juce::String& arg, const juce::String& value, OutputRequest& request, juce::String& error)
{
    if (arg == "--format")
    {
        request.file = fileFormatNamed (value);
        if (! request.file)
            error = "--format takes wav, flac or aiff, got '" + value + "'";
    }
    else if (arg == "--bits")
    {
        request.word = wordLengthNamed (value);
        if (! request.word)
            error = "--bits takes 16, 24 or 32f, got '" + value + "'";
    }
    else if (value == "tpdf" || value == "none")
        request.dither = value == "tpdf";
    else
        error = "--dither takes tpdf or none, got '" + value + "'";
    return error.isEmpty();
}
} // namespace

OutputFormat chooseOutputFormat (const RenderOptions& options, const AudioFileSource& input)
{
    // checkOutputs and the album's naming leave OUT with a format's extension.
    return resolveOutputFormat (options.outputFormat, options.output, input.getWordLength()).value_or (OutputFormat{});
}

juce::String usage()
{
    return "usage:\n"
           "  orvo-render info [--plugin BUNDLE]\n"
           "  orvo-render [render] IN OUT [options]\n"
           "  orvo-render album OUTDIR IN... [options]\n"
           "  orvo-render --make-demo FILE [--seconds S] [--rate HZ]\n"
           "\n"
           "IN is a mono or stereo WAV, AIFF or FLAC file, read as it streams; OUT is written as WAV, FLAC or AIFF.\n"
           "options:\n"
           "  --plugin BUNDLE     the VST3 bundle to host\n"
           "  --block N           host block size (default 512)\n"
           "  --format F          wav, flac or aiff (default: from OUT's extension)\n"
           "  --bits B            16, 24 or 32f (default: the input's word length; FLAC holds 16 or 24)\n"
           "  --dither D          tpdf (default) or none: the dither added when reducing to 16 or 24 bits\n"
           "  --float             the same as --bits 32f\n"
           "  --allow-truncated   accept the render of a truncated input (exit 0 instead of 1)\n"
           "  --overwrite-input   allow OUT to be IN (replaced only once the render is complete)\n"
           "  --set ID=VALUE      a parameter in its own units, e.g. threshold=-6, mode=Loud, split=on\n"
           "  --state FILE        start from a saved state\n"
           "  --save-state FILE   save the plug-in's state after the render\n"
           "  --target-lufs X     reach X LUFS: lowers the threshold, or trims the input when it is louder\n"
           "  --max-true-peak X   true-peak limit in dBTP (default: the ceiling, with --target-lufs)\n"
           "  --trim DB           turn the input down (or up) by DB before the plug-in\n"
           "  --closest           write the closest file when the target cannot be met\n"
           "  --jobs N            plug-in instances at work at once (default: one per core)\n"
           "  --json FILE         the report as JSON\n"
           "  --png-editor FILE   the plug-in's editor after the render\n"
           "  --png-plot FILE     output level, reductions and ceiling over time\n"
           "parameters:\n"
           + PluginSettings::acceptedValues() + "\n";
}

bool parseOptions (const juce::StringArray& args,
                   RenderOptions& options,
                   juce::StringArray& positional,
                   juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (! arg.startsWith ("--"))
        {
            positional.add (arg);
            continue;
        }
        if (parseFlag (arg, options))
            continue;
        if (parseDeliveryOption (args, i, options, error))
            continue;
        if (error.isNotEmpty())
            return false;
        const juce::StringArray withValue{ "--plugin",     "--block", "--set",        "--state",
                                           "--save-state", "--json",  "--png-editor", "--png-plot",
                                           "--format",     "--bits",  "--dither" };
        if (! withValue.contains (arg))
        {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return false;
        }
        const auto value = args[++i];

        if (arg == "--plugin")
            options.bundle = fileArgument (value);
        else if (arg == "--block")
        {
            if (! parseInt (value, options.blockSize) || options.blockSize < 1 || options.blockSize > maxBlockSize)
            {
                error =
                    "--block takes a whole number from 1 to " + juce::String (maxBlockSize) + ", got '" + value + "'";
                return false;
            }
        }
        else if (arg == "--set")
            options.assignments.add (value);
        else if (arg == "--state")
            options.stateFile = fileArgument (value);
        else if (arg == "--save-state")
            options.saveStateFile = fileArgument (value);
        else if (arg == "--json")
            options.jsonFile = fileArgument (value);
        else if (arg == "--png-editor")
            options.editorPng = fileArgument (value);
        else if (arg == "--png-plot")
            options.plotPng = fileArgument (value);
        else if (arg == "--format" || arg == "--bits" || arg == "--dither")
        {
            if (! parseOutputOption (arg, value, options.outputFormat, error))
                return false;
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

bool parseRenderOptions (const juce::StringArray& args, RenderOptions& options, juce::String& error)
{
    juce::StringArray positional;
    if (! parseOptions (args, options, positional, error))
        return false;
    if (positional.size() != 2)
    {
        error = "expected IN and OUT, got " + juce::String (positional.size()) + " file name(s)";
        return false;
    }
    options.input = fileArgument (positional[0]);
    options.output = fileArgument (positional[1]);
    // A link is written through, so that the file it names gets the render.
    if (options.output.isSymbolicLink())
        options.output = options.output.getLinkedTarget();
    return true;
}

int runRender (const RenderOptions& options, Console& console)
{
    PluginSettings settings;
    if (! buildSettings (options, settings, console))
        return usageError;
    if (! checkOutputs (options, console))
        return failure;

    juce::String error;
    auto input = AudioFileSource::open (options.input, error);
    if (input == nullptr)
        return failWith (console, error, failure);
    if (error = checkSampleRate (input->getSampleRate()); error.isNotEmpty())
        return failWith (console, options.input.getFullPathName() + ": " + error, failure);
    const auto format = chooseOutputFormat (options, *input);
    if (error = checkOutputFormat (format); error.isNotEmpty())
        return failWith (console, error, usageError);

    // The input's own loudness first, the search aims from it; measured while
    // the plug-in's instances load.
    Report report;
    LoudnessMeter inputMeter;
    juce::int64 framesHeld = 0;
    bool measured = false;
    juce::String measureError;
    std::thread measuring ([&] { measured = measureSource (*input, inputMeter, framesHeld, measureError); });
    auto goal = deliveryGoal (options, settings);
    const auto channels = input->getNumChannels();
    const auto rate = input->getSampleRate();
    const auto searching = goal.targetLufs || goal.maxTruePeakDb;
    auto pool = PluginPool::load (
        options.bundle,
        searching ? usefulJobs (jobsFor (options), (double) input->getLengthInSamples() / rate, 1) : 1,
        error);
    measuring.join();
    if (! measured)
        return failWith (console, measureError, failure);
    if (pool == nullptr)
        return failWith (console, error, failure);
    report.input = inputMeter.measurement();
    // A FLAC stream shows that it stops short only once it has been read.
    // What is there is rendered either way; only an explicit
    // --allow-truncated makes that a success.
    const auto truncationFails = input->isTruncated() && ! options.allowTruncated;
    if (input->isTruncated())
        console.err ("orvo-render: " + juce::String (truncationFails ? "" : "warning: ") + input->describeTruncation()
                     + "; rendering what is there"
                     + (truncationFails ? " and ending with an error (give --allow-truncated to accept it)" : "")
                     + "\n");

    const auto inputSeconds = (double) framesHeld / rate;
    if (goal.targetLufs && ! std::isfinite (report.input.integratedLufs))
    {
        const auto words = unmeasurableInput (options.input, inputSeconds);
        if (! thresholdGiven (options))
            return failWith (console,
                             words + "; nothing written. Give a threshold (--set threshold=…) to render it anyway.",
                             notReached);
        console.err ("orvo-render: " + words + "; rendering with the threshold given instead.\n");
        goal.targetLufs.reset();
        report.targetUnmeasurable = true;
    }

    fillPluginIdentity (report, pool->first(), options.bundle);

    const std::vector<TrackInput> tracks{ trackFromFile (options.input, *input, framesHeld) };
    Delivery delivery (*pool, settings, tracks, goal);
    PendingOutputs outputs (*pool, delivery, tracks, { options.output }, { format }, options.blockSize);
    OrvoAudioProcessor companion;
    outputs.setCompanion (&companion);

    const auto showProgress = console.progress && inputSeconds > progressMinSeconds;
    DeliveryOutcome outcome;
    if (! delivery.run (outputs.function(),
                        showProgress ? console.progress : std::function<void (double)>(),
                        outcome,
                        error))
        return failWith (console, error, failure);
    if (showProgress)
        console.progress (-1.0); // ends the bar

    const auto met = outcome.targetMet && outcome.peakMet && ! report.targetUnmeasurable;
    const auto write = met || options.closest || report.targetUnmeasurable;
    report.inputPath = options.input.getFullPathName();
    report.outputPath = options.output.getFullPathName();
    report.outputFormat = describe (format);
    report.sampleRate = rate;
    report.channels = channels;
    report.seconds = outputs.levels->seconds();
    report.blockSize = options.blockSize;
    report.latency = outputs.latency;
    report.settings = describeSettings (settings);
    report.feed = outputs.trace;
    report.targetLufs = goal.targetLufs;
    fillDelivery (report, goal, outcome, write);
    report.output = outcome.tracks.front().measured;

    if (write)
    {
        if (! outputs.keep (error))
            return failWith (console, error, failure);
        // The extras describe the written file only.
        pool->first().setPluginState (delivery.stateFor (outcome.setting));
        if (! writeExtras (options, report, *outputs.levels, pool->first(), companion, console))
            return failure;
    }
    console.out (formatReport (report));
    if (! met && outcome.shortfall.isNotEmpty())
        console.err ("orvo-render: " + outcome.shortfall + "\n");
    if (! met)
        return notReached;
    return truncationFails ? failure : success;
}

int runInfo (const juce::File& bundle, Console& console)
{
    juce::String text, error;
    if (! describeHostView (bundle, text, error))
        return failWith (console, error, failure);
    console.out (text);
    return success;
}

int runMakeDemo (const juce::File& file, double seconds, double sampleRate, Console& console)
{
    juce::String error;
    if (error = checkSampleRate (sampleRate); error.isNotEmpty())
        return failWith (console, error, usageError);
    if (! (seconds > 0.0))
        return failWith (console, "--seconds must be positive", usageError);
    if (! writeAudioFile (file, makeDemo (sampleRate, seconds), OutputFormat{}, error))
        return failWith (console, error, failure);
    console.out ("Wrote a " + juce::String (seconds, 1) + " s demo to " + file.getFullPathName() + "\n");
    return success;
}

int runCommandLine (const juce::StringArray& args, const juce::File& defaultBundle, Console& console)
{
    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        (args.isEmpty() ? console.err : console.out) (usage());
        return args.isEmpty() ? usageError : success;
    }

    if (args[0] == "--make-demo")
    {
        double seconds = demoSeconds, rate = demoSampleRate;
        for (int i = 2; i + 1 < args.size(); i += 2)
            if ((args[i] == "--seconds" && ! parseDouble (args[i + 1], seconds))
                || (args[i] == "--rate" && ! parseDouble (args[i + 1], rate)))
                return failWith (console, args[i] + " takes a number, got '" + args[i + 1] + "'", usageError);
        if (args.size() < 2)
            return failWith (console, "--make-demo needs a file name", usageError);
        return runMakeDemo (fileArgument (args[1]), seconds, rate, console);
    }

    if (args[0] == "album")
        return runAlbum (args, defaultBundle, console);

    if (args[0] == "info")
    {
        auto bundle = defaultBundle;
        if (args.size() >= 3 && args[1] == "--plugin")
            bundle = fileArgument (args[2]);
        return runInfo (bundle, console);
    }

    auto rest = args;
    if (rest[0] == "render")
        rest.remove (0);

    RenderOptions options;
    options.bundle = defaultBundle;
    juce::String error;
    if (! parseRenderOptions (rest, options, error))
        return failWith (console, error + "\n" + usage(), usageError);
    return runRender (options, console);
}
} // namespace render
