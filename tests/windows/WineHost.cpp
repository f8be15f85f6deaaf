/*
 * Finds the Wine binary, the Windows build of the bundle host, the two bundles and the Wine
 * prefixes, and runs one side's host as a single shell command line through popen. The command
 * collects the host's standard output, its standard error (through a temporary file) and its exit
 * status into a HostRun. whatIsMissing checks the same paths that runHost goes on to use, so a
 * caller can skip Windows runs before making one. ScratchFolder gives a test a temporary folder
 * that lasts as long as the object.
 */
#include "WineHost.h"

#include <cstdio>

#include <sys/wait.h>

namespace wintest
{
namespace
{
juce::File wineBinary()
{
    // The first listed path that exists as a file wins; when none does, the result is an empty
    // File, which whatIsMissing reports as no Wine.
    for (const auto* candidate : { "/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/local/bin/wine64" })
        if (juce::File (candidate).existsAsFile())
            return juce::File (candidate);
    return {};
}

juce::File windowsHost()
{
    return windowsDir().getChildFile ("cmake/tests/windows/host/orvo-bundle-host.exe");
}

juce::String quoted (const juce::String& text)
{
    // Wraps the text in single quotes for the shell and closes and reopens them around each
    // embedded quote, so it's becomes 'it'\''s' and no argument or setting is split or expanded.
    return "'" + text.replace ("'", "'\\''") + "'";
}

juce::String winePath (const juce::String& path)
{
    // Wine maps drive Z: to the Unix root, so /tmp/in.wav becomes Z:\tmp\in.wav.
    return "Z:" + path.replaceCharacter ('/', '\\');
}

juce::String readAll (std::FILE* stream)
{
    juce::MemoryOutputStream text;
    char chunk[4096];
    // Reads in 4 KiB chunks until fread returns 0, at end of stream or on error.
    for (std::size_t n; (n = std::fread (chunk, 1, sizeof (chunk), stream)) > 0;)
        text.write (chunk, n);
    return text.toUTF8();
}
} // namespace

juce::File windowsDir()
{
    return juce::File (ORVO_WINDOWS_DIR);
}

juce::File bundleOf (Side side)
{
    return side == Side::linuxBuild ? juce::File (ORVO_TEST_BUNDLE)
                                    : windowsDir().getChildFile ("dist/RO Dizedad.vst3");
}

juce::String whatIsMissing()
{
    // The checks run in this order and the first one that fails is the only one reported.
    if (! wineBinary().existsAsFile())
        return "no Wine on this machine";
    if (! bundleOf (Side::windowsBuild).isDirectory())
        return "no Windows bundle at " + bundleOf (Side::windowsBuild).getFullPathName()
               + " (the Windows build was skipped)";
    if (! windowsHost().existsAsFile())
        return "no Windows host at " + windowsHost().getFullPathName();
    if (! windowsDir().getChildFile ("wineprefix/system.reg").existsAsFile()
        || ! windowsDir().getChildFile ("wineprefix-display/system.reg").existsAsFile())
        return "no Wine prefix in " + windowsDir().getFullPathName();
    return {};
}

HostRun runHost (Side side, const juce::StringArray& args, const juce::StringArray& environment, bool display)
{
    // env applies the NAME=VALUE settings, and on the Windows side the Wine variables, to whatever
    // command follows on the line.
    juce::String command = "env";
    for (const auto& setting : environment)
        command << " " << quoted (setting);
    if (side == Side::windowsBuild)
    {
        const auto prefix = windowsDir().getChildFile (display ? "wineprefix-display" : "wineprefix");
        // WINEDEBUG=-all keeps Wine's debug channels out of standard error, and the empty
        // overrides disable Wine's mscoree and mshtml DLLs.
        command << " WINEPREFIX=" << quoted (prefix.getFullPathName())
                << " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='";
    }
    if (display)
        command << " " << quoted (ORVO_WITH_DISPLAY);
    if (side == Side::windowsBuild)
        command << " " << quoted (wineBinary().getFullPathName()) << " " << quoted (windowsHost().getFullPathName());
    else
        command << " " << quoted (ORVO_LINUX_HOST);
    for (const auto& arg : args)
        command << " " << quoted (side == Side::windowsBuild && arg.startsWithChar ('/') ? winePath (arg) : arg);

    const auto errorsFile = juce::File::createTempFile ("host-errors");
    // popen reads only standard output, so standard error goes to a file that is loaded once the
    // process has ended.
    command << " 2>" << quoted (errorsFile.getFullPathName());

    HostRun run;
    if (auto* pipe = popen (command.toRawUTF8(), "r"))
    {
        run.output = readAll (pipe);
        const int status = pclose (pipe);
        // exitCode stays -1 when popen fails or when the process ended without a normal exit, such
        // as by a signal.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    run.errors = errorsFile.loadFileAsString();
    errorsFile.deleteFile();
    return run;
}

ScratchFolder::ScratchFolder()
    : folder (juce::File::createTempFile ("windows-test"))
{
    // createTempFile only picks a unique name that does not exist yet; createDirectory turns that
    // name into the folder.
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}
} // namespace wintest
