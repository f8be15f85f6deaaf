// The standalone app as a user on a machine without audio starts it: under a
// virtual display (ctest runs this through xvfb-run), with no sound card or
// JACK server. It must show its window, keep running, end cleanly when asked
// to and keep the plug-in's settings for the next start.

#include "processor/ParameterIds.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto startTimeout = std::chrono::seconds (20); // a loaded CI machine
constexpr auto quitTimeout = std::chrono::seconds (3 * orvo::test::sanitizerSlack);
constexpr auto pollInterval = std::chrono::milliseconds (50);
const char* const windowTitle = "RO Dizedad";

// A viewable window with the title, anywhere below the root.
bool findViewableWindow (Display* display, Window window)
{
    // The title is UTF-8, which XFetchName does not return; the raw bytes do.
    XTextProperty name{};
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
    {
        const bool titled = std::string (reinterpret_cast<const char*> (name.value), name.nitems) == windowTitle;
        XFree (name.value);
        XWindowAttributes attributes;
        if (titled && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return true;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && ! found; ++i)
        found = findViewableWindow (display, children[i]);
    if (children != nullptr)
        XFree (children);
    return found;
}

// The app in a home folder of its own, its output kept in a log there.
class RunningApp
{
public:
    explicit RunningApp (const juce::File& homeFolder)
        : home (homeFolder)
    {
        const auto homeVariable = "HOME=" + home.getFullPathName().toStdString();
        std::vector<std::string> environment{ homeVariable };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                environment.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const auto logPath = log().getFullPathName().toStdString();

        pid = fork();
        if (pid == 0)
        {
            const int fd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, 1);
            dup2 (fd, 2);
            char* argv[] = { const_cast<char*> (ORVO_TEST_STANDALONE), nullptr };
            execve (ORVO_TEST_STANDALONE, argv, envp.data());
            _exit (127);
        }
    }

    ~RunningApp()
    {
        if (pid > 0 && ! exited)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool running() { return pid > 0 && waitpid (pid, &status, WNOHANG) == 0; }

    // The exit status, or -1 when it did not end in time.
    int waitForExit (std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (pollInterval);
        }
        return -1;
    }

    juce::File log() const { return home.getChildFile ("app.log"); }
    juce::File settingsFile() const { return home.getChildFile (".config/RO Dizedad.settings"); }

    pid_t pid = -1;

private:
    juce::File home;
    int status = 0;
    bool exited = false;
};

bool waitForWindow (RunningApp& app)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    bool shown = false;
    for (const auto deadline = Clock::now() + startTimeout; ! shown && app.running() && Clock::now() < deadline;)
    {
        shown = findViewableWindow (display, DefaultRootWindow (display));
        if (! shown)
            std::this_thread::sleep_for (pollInterval);
    }
    XCloseDisplay (display);
    return shown;
}

juce::MemoryBlock savedPluginState (const juce::File& settingsFile)
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile file (settingsFile, options);
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (file.getValue ("filterState"));
    return blob;
}

struct TempHome
{
    TempHome() { folder.createDirectory(); }
    ~TempHome() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("orvo-standalone-home");
};

class StandaloneApp : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (StandaloneApp, ShowsItsWindowWithoutAudioAndQuitsCleanlyWhenAsked)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    TempHome home;

    // Settings from an earlier session that name only the threshold: the app
    // must start from them and, on the way out, save every parameter.
    {
        juce::MemoryBlock earlier;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<STATE><PARAM id="threshold" value="-7"/></STATE>)"),
                                               earlier);
        juce::PropertiesFile::Options options;
        home.folder.getChildFile (".config").createDirectory();
        juce::PropertiesFile file (home.folder.getChildFile (".config/RO Dizedad.settings"), options);
        file.setValue ("filterState", earlier.toBase64Encoding());
        ASSERT_TRUE (file.save());
    }

    RunningApp app (home.folder);
    ASSERT_GT (app.pid, 0);
    ASSERT_TRUE (waitForWindow (app)) << "no window titled \"" << windowTitle << "\"\n" << app.log().loadFileAsString();
    ASSERT_TRUE (app.running()) << app.log().loadFileAsString();

    const auto asked = Clock::now();
    ASSERT_EQ (kill (app.pid, GetParam()), 0);
    EXPECT_EQ (app.waitForExit (quitTimeout), 0) << app.log().loadFileAsString();
    std::cout << "quit in " << std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - asked).count()
              << " ms\n";

    const auto log = app.log().loadFileAsString();
    EXPECT_FALSE (log.contains ("Leaked objects")) << log;
    EXPECT_FALSE (log.contains ("JUCE Assertion")) << log;

    const auto saved = savedPluginState (app.settingsFile());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr) << "no plug-in state saved";
    EXPECT_EQ (xml->getNumChildElements(), ParamIds::count) << "saved on the way out";
    const auto* threshold = xml->getChildByAttribute ("id", ParamIds::threshold);
    ASSERT_NE (threshold, nullptr);
    EXPECT_EQ (threshold->getDoubleAttribute ("value"), -7.0) << "started from the earlier settings";
}

INSTANTIATE_TEST_SUITE_P (Signals,
                          StandaloneApp,
                          ::testing::Values (SIGTERM, SIGINT),
                          [] (const auto& testInfo) { return testInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });
