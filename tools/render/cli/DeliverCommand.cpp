/*
 * Runs the --deliver command. It checks for exactly IN and OUTDIR and refuses options that
 * describe a single master. It opens IN only to learn its file format, then builds one
 * RenderOptions per listed profile, each with an output named after IN and that profile. Every
 * input, output and preview encode goes into one FilePlan, which is checked and has its folders
 * created before any render starts. The masters are then rendered in turn through runRender,
 * sharing one SharedAnalysis, and a summary table and the worst exit code are reported.
 */
#include "tools/render/cli/DeliverCommand.h"

#include "tools/render/cli/DeliveryCommand.h"
#include "tools/render/cli/OptionTable.h"
#include "tools/render/cli/Profiles.h"
#include "tools/render/io/AudioFileSource.h"
#include "tools/render/io/FilePlan.h"

namespace render
{
namespace
{
// Prefixes the tool's name. Only a usageError gets the pointer to --help. Returning code lets
// callers write "return fail (...)".
int fail (Console& console, const juce::String& message, int code)
{
    console.err ("orvo-render: " + message + (code == usageError ? "\nsee orvo-render --help\n" : "\n"));
    return code;
}

// Any format other than flac or aiff gets ".wav".
juce::String extensionOf (FileFormat format)
{
    return format == FileFormat::flac ? ".flac" : format == FileFormat::aiff ? ".aiff" : ".wav";
}
} // namespace

int runDeliver (const RenderOptions& options, const juce::StringArray& positional, Console& console)
{
    if (positional.size() != 2)
        return fail (console,
                     "--deliver takes IN and OUTDIR: orvo-render IN --deliver PROFILE,PROFILE... OUTDIR",
                     usageError);
    // These describe one master; --deliver writes several.
    for (const auto& [file, name] : { std::pair{ options.jsonFile, "--json" },
                                      std::pair{ options.editorPng, "--png-editor" },
                                      std::pair{ options.plotPng, "--png-plot" },
                                      std::pair{ options.htmlFile, "--html" },
                                      std::pair{ options.saveStateFile, "--save-state" } })
        if (file != juce::File())
            return fail (console,
                         juce::String (name) + " describes one master; --deliver writes one per profile",
                         usageError);
    // Each master gets its own profile from --deliver, so a separate --profile has no master to
    // apply to.
    if (options.profile.isNotEmpty())
        return fail (console, "--profile and --deliver both name profiles; list them all in --deliver", usageError);

    juce::String error;
    // base holds the resolved input and every shared option; each master below starts as a copy of
    // it.
    RenderOptions base = options;
    if (! fileArgument ("IN", positional[0], base.input, error))
        return fail (console, error, usageError);
    // OUTDIR need not exist yet: the plan registers it as an output folder and creates it before
    // the first render.
    const auto outDir = fileAsTyped (positional[1]);

    // The input's format decides the names; a profile's rate is converted to.
    auto input = AudioFileSource::open (base.input, error);
    if (input == nullptr)
        return fail (console, error, failure);
    // An explicit output file format wins; otherwise the input's own format is kept, so a FLAC
    // input with no format option gives ".flac" masters.
    const auto fileFormat = options.outputFormat.file ? *options.outputFormat.file : input->getFileFormat();
    // The source was opened only to read its format and is released before the renders open it
    // again.
    input.reset();

    std::vector<RenderOptions> masters;
    FilePlan plan ({ options.overwrite, false });
    // The input's handle is passed with each output registered below, tying every master to this
    // input in the plan.
    const auto in = plan.addInput (base.input);
    if (options.stateFile != juce::File())
        plan.addInput (options.stateFile, "--state");
    plan.addOutputFolder (outDir);
    for (const auto& name : options.deliverProfiles)
    {
        auto master = base;
        // Precondition: every name in deliverProfiles must be a known profile, because
        // profileNamed's result is dereferenced without a check.
        applyProfile (*profileNamed (name), master);
        master.profile = name;
        // For example, IN "song.wav", profile "stream" and a WAV format give
        // OUTDIR/song-stream.wav.
        master.output =
            outDir.getChildFile (base.input.getFileNameWithoutExtension() + "-" + name + extensionOf (fileFormat));
        plan.addOutput (master.output, "OUT", in);
        addPreviews (plan, master, { master.output });
        masters.push_back (master);
    }
    // Conflicts between any of the planned files are found before anything is written.
    if (const auto problem = plan.check(); problem.isNotEmpty())
        return fail (console, problem, failure);
    if (! plan.createFolders (error))
        return fail (console, error, failure);

    // Passed to every runRender call, so the input is analysed once for all the masters.
    SharedAnalysis shared;
    int worst = success;
    juce::StringArray summary;
    for (const auto& master : masters)
    {
        console.out ("\n== " + master.profile + " ==\n");
        const auto code = runRender (master, console, &shared);
        summary.add ("  " + master.profile.paddedRight (' ', 16) + master.output.getFileName().paddedRight (' ', 36)
                     + (code == success      ? "written"
                        : code == notReached ? "NOT MET"
                                             : "FAILED"));
        // failure or usageError replaces any earlier code, while notReached only replaces success.
        // For example, the codes success, notReached, failure leave worst at failure, and a later
        // notReached does not lower it.
        if (code == failure || code == usageError || (code == notReached && worst == success))
            worst = code;
    }
    console.out ("\nDelivered into " + outDir.getFullPathName() + " (the input analysed once):\n"
                 + summary.joinIntoString ("\n") + "\n");
    return worst;
}
} // namespace render
