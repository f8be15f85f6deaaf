#include "family/OutsideText.h"
#include "tools/render/cli/BatchCommand.h"
#include "tools/render/cli/CommandLine.h"
#include "tools/render/cli/ProgressBar.h"
#include "tools/render/cli/WorkerProcesses.h"
#include "tools/render/io/InterruptCleanup.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <climits>
#include <sys/prctl.h>
#endif

namespace
{
// The installed bundle when there is one, else the one this build made.
juce::File defaultBundle()
{
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                               .getChildFile (".vst3")
                               .getChildFile ("RO Dizedad.vst3");
    return installed.exists() ? installed : juce::File (ORVO_BUILT_BUNDLE);
}

// The descriptor a batch gave this process for its progress, or -1.
int workerProgressFd()
{
    const auto* text = std::getenv (render::progressFdVariable);
    if (text == nullptr)
        return -1;
    const auto fd = juce::String (text).getIntValue();
    return fd > STDERR_FILENO && ::fcntl (fd, F_GETFD) != -1 ? fd : -1;
}

// A batch killed outright (SIGKILL) cannot end its workers: the kernel does,
// with the signal on which a worker removes what it has half written.
void endWithTheBatch()
{
#if defined(__linux__)
    // Progress written to a batch that is gone must not end the worker first.
    std::signal (SIGPIPE, SIG_IGN);
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    // The batch may have gone before the line above.
    if (const auto* batch = std::getenv (render::batchPidVariable);
        batch != nullptr && juce::String (batch).getIntValue() != (int) ::getppid())
        std::raise (SIGTERM);
#endif
}

// This very program, fixed before anything else happens: started by a bare
// name, the tool would otherwise look itself up in the current folder, and a
// file put in its place later is not this program either.
void holdThisProgram (render::Console& console)
{
#if defined(__linux__)
    console.programDescriptor = ::open ("/proc/self/exe", O_PATH | O_CLOEXEC);
    char path[PATH_MAX] = {};
    if (const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1); length > 0)
    {
        console.program = juce::File (family::textFromBytes (path, (std::size_t) length));
        return;
    }
#endif
    console.program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// With no display named, JUCE (ours and the bundle's) falls back to :0.0, so
// a render started without one would tie itself to whatever X server sits
// there and end when that server does. A name that parses as no display at
// all keeps the tool headless; it draws its pictures without one.
void stayHeadlessWithoutADisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        ::setenv ("DISPLAY", "none:", 1);
}

// JUCE makes text of the current folder's name whenever a relative path is resolved.
bool currentFolderIsText()
{
    std::vector<char> path (4096);
    while (::getcwd (path.data(), path.size()) == nullptr)
    {
        if (errno != ERANGE)
            return true; // no current folder at all: JUCE sees an empty name
        path.resize (path.size() * 2);
    }
    return family::isUtf8 (path.data());
}

void writeTo (std::FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fflush (stream);
}
} // namespace

int main (int argc, char** argv)
{
    // Before anything reads a variable as text.
    family::makeEnvironmentText();
    render::Console console;
    holdThisProgram (console);
    render::removeTemporariesOnInterrupt();
#if defined(SIGXFSZ)
    // A file size limit (ulimit -f) then fails the write, as a full disk
    // does, and the tool says so and cleans up instead of dying mid-file.
    std::signal (SIGXFSZ, SIG_IGN);
#endif
    stayHeadlessWithoutADisplay();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (family::textFromBytes (argv[i]));
    if (! currentFolderIsText())
    {
        std::fputs ("orvo-render: the name of the current folder is not UTF-8 text; run orvo-render from another one\n",
                    stderr);
        return render::failure;
    }

    render::TerminalProgress bar ([] (const juce::String& text) { writeTo (stderr, text); });
    // Names, tags and messages of other programs reach the terminal only here,
    // and none of their control characters may act on it.
    console.out = [&bar] (const juce::String& text)
    {
        bar.breakLine();
        writeTo (stdout, family::withControlsEscaped (text));
    };
    console.err = [&bar] (const juce::String& text)
    {
        bar.breakLine();
        writeTo (stderr, family::withControlsEscaped (text));
    };
    if (const auto fd = workerProgressFd(); fd >= 0)
    {
        endWithTheBatch();
        // A batch's worker: what it tells its batch goes down one pipe, a
        // whole line at a time whichever thread says it.
        console.toBatch = [fd, lock = std::make_shared<std::mutex>()] (const juce::String& record)
        {
            const auto line = (record + "\n").toStdString();
            const std::lock_guard<std::mutex> held (*lock);
            for (size_t done = 0; done < line.size();)
            {
                const auto written = ::write (fd, line.data() + done, line.size() - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return;
                done += (size_t) written;
            }
        };
        console.progress =
            [toBatch = console.toBatch, shown = juce::String()] (const render::ProgressView& view) mutable
        {
            // Its progress, a line whenever it moves.
            const auto record = render::progressRecord (view);
            if (record == shown)
                return;
            shown = record;
            toBatch (record);
        };
    }
    else if (isatty (fileno (stderr)))
        console.progress = [&bar] (const render::ProgressView& view) { bar.draw (view); };

    return render::runCommandLine (args, defaultBundle(), console);
}
