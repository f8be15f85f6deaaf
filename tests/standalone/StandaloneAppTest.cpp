// The standalone app as a user on a machine without audio starts it: on a
// virtual display of the test's own (Xvfb), with no sound card or
// JACK server. It must show its window, keep running, end cleanly when asked
// to and keep the plug-in's settings for the next start, set aside a settings
// file it cannot read safely, and meet a JACK server under its own name.

#include "engine/Parameters.h"
#include "family/SettingsFileCheck.h"
#include "support/HostPrograms.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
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

// One X server for the whole run, started on first use.
struct SharedDisplay
{
    SharedDisplay()
    {
        folder.createDirectory();
        std::string why;
        if (! server.start (why))
            ADD_FAILURE() << why;
    }
    ~SharedDisplay() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("orvo-standalone-display");
    orvo::test::VirtualDisplay server{ folder, 1280, 1024 };
};

const std::string& virtualDisplay()
{
    static SharedDisplay display;
    return display.server.name();
}

// A viewable window with the title, anywhere below the root.
bool findViewableWindow (Display* display, Window window, const std::string& title = windowTitle)
{
    // The title is UTF-8, which XFetchName does not return; the raw bytes do.
    XTextProperty name{};
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
    {
        const bool titled = std::string (reinterpret_cast<const char*> (name.value), name.nitems) == title;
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
        found = findViewableWindow (display, children[i], title);
    if (children != nullptr)
        XFree (children);
    return found;
}

// The app in a home folder of its own, its output kept in a log there.
class RunningApp
{
public:
    explicit RunningApp (const juce::File& homeFolder, std::map<std::string, std::string> environment = {})
        : home (homeFolder)
    {
        environment["HOME"] = home.getFullPathName().toStdString();
        environment["DISPLAY"] = virtualDisplay();
        process = std::make_unique<orvo::test::ChildProcess> (std::vector<std::string>{ ORVO_TEST_STANDALONE },
                                                              environment,
                                                              log());
    }

    bool running() { return process->running(); }
    int waitForExit (std::chrono::milliseconds timeout) { return process->waitForExit (timeout); }
    pid_t id() const { return process->id(); }

    juce::File log() const { return home.getChildFile ("app.log"); }
    juce::File settingsFile() const { return home.getChildFile (".config/RO Dizedad.settings"); }

private:
    juce::File home;
    std::unique_ptr<orvo::test::ChildProcess> process;
};

bool waitForWindow (RunningApp& app, const std::string& title = windowTitle)
{
    Display* display = XOpenDisplay (virtualDisplay().c_str());
    if (display == nullptr)
        return false;
    // A window of an app that is ending can go between finding it and
    // asking for its name; Xlib's own handler would end the test binary.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    bool shown = false;
    for (const auto deadline = Clock::now() + startTimeout; ! shown && app.running() && Clock::now() < deadline;)
    {
        shown = findViewableWindow (display, DefaultRootWindow (display), title);
        if (! shown)
            std::this_thread::sleep_for (pollInterval);
    }
    XCloseDisplay (display);
    XSetErrorHandler (previousHandler);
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
    ASSERT_FALSE (virtualDisplay().empty()) << "no X server";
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
    ASSERT_GT (app.id(), 0);
    ASSERT_TRUE (waitForWindow (app)) << "no window titled \"" << windowTitle << "\"\n" << app.log().loadFileAsString();
    ASSERT_TRUE (app.running()) << app.log().loadFileAsString();

    const auto asked = Clock::now();
    ASSERT_EQ (kill (app.id(), GetParam()), 0);
    EXPECT_EQ (app.waitForExit (quitTimeout), 0) << app.log().loadFileAsString();
    std::cout << "quit in " << std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - asked).count()
              << " ms\n";

    const auto log = app.log().loadFileAsString();
    EXPECT_FALSE (log.contains ("Leaked objects")) << log;
    EXPECT_FALSE (log.contains ("JUCE Assertion")) << log;

    const auto saved = savedPluginState (app.settingsFile());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr) << "no plug-in state saved";
    EXPECT_EQ (xml->getNumChildElements(), (int) orvo::parameterTable.size()) << "saved on the way out";
    const auto* threshold = xml->getChildByAttribute ("id", ParamIds::threshold);
    ASSERT_NE (threshold, nullptr);
    EXPECT_EQ (threshold->getDoubleAttribute ("value"), -7.0) << "started from the earlier settings";
}

INSTANTIATE_TEST_SUITE_P (Signals,
                          StandaloneApp,
                          ::testing::Values (SIGTERM, SIGINT),
                          [] (const auto& testInfo) { return testInfo.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// Settings files that ended the app on every start: JUCE's parser recursing
// through deep nesting, JUCE's decoder asking for 2^64 bytes. The app sets
// such a file aside, says so once, starts with its defaults and saves fresh
// settings on the way out.
struct DamagedCase
{
    const char* name;
    std::string text;
};

void PrintTo (const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string settingsWithState (const std::string& state)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"" + state
           + "\"/>\n</PROPERTIES>\n";
}

int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

class DamagedSettings : public ::testing::TestWithParam<DamagedCase>
{
};

TEST_P (DamagedSettings, AreSetAsideAndTheAppStartsWithDefaults)
{
    ASSERT_FALSE (virtualDisplay().empty()) << "no X server";
    TempHome home;
    const auto settings = home.folder.getChildFile (".config/RO Dizedad.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    const auto& text = GetParam().text;
    ASSERT_TRUE (settings.replaceWithData (text.data(), text.size()));

    RunningApp app (home.folder);
    ASSERT_TRUE (waitForWindow (app)) << app.log().loadFileAsString().substring (0, 2000);
    EXPECT_TRUE (waitForWindow (app, "RO Dizedad: settings reset"))
        << "the user is told in a window, not only on stderr";
    ASSERT_EQ (kill (app.id(), SIGTERM), 0);
    EXPECT_EQ (app.waitForExit (quitTimeout), 0) << app.log().loadFileAsString().substring (0, 2000);

    const auto log = app.log().loadFileAsString();
    EXPECT_EQ (occurrences (log, "cannot be used"), 1) << log.substring (0, 2000);
    EXPECT_TRUE (log.contains (settings.getFullPathName() + ".damaged")) << "says where the file went";

    juce::MemoryBlock aside;
    ASSERT_TRUE (settings.getSiblingFile (settings.getFileName() + ".damaged").loadFileAsData (aside));
    EXPECT_TRUE (aside.matches (text.data(), text.size())) << "kept as it was";

    EXPECT_EQ (family::findSettingsFault (settings, { "filterState" }), "") << "fresh settings saved";
    const auto saved = savedPluginState (settings);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), (int) orvo::parameterTable.size());
}

INSTANTIATE_TEST_SUITE_P (
    Files,
    DamagedSettings,
    ::testing::Values (DamagedCase{ "Nested300000Deep", "<PROPERTIES>" + repeated ("<a>", 300000) },
                       DamagedCase{ "StateWithANegativeLength", settingsWithState ("-5.AAAA") },
                       DamagedCase{ "StateWithALengthOf2To32", settingsWithState ("4294967295.AAAA") },
                       DamagedCase{ "ValueHoldingDeepXml",
                                    "<PROPERTIES><VALUE name=\"audioSetup\" val=\"" + repeated ("&lt;a&gt;", 100000)
                                        + "\"/></PROPERTIES>" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The app's own settings file and the one the maker's plug-ins share, as a
// named pipe (the app waited for a writer and no longer answered SIGTERM) or
// as a link to /dev/zero (it grew by 130 MB a second). The app says so,
// starts with its defaults, and quits when asked; neither is replaced.
struct NotAFileCase
{
    const char* name;
    bool (*make) (const juce::File& at);
};

void PrintTo (const NotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsNotAFile : public ::testing::TestWithParam<NotAFileCase>
{
};

TEST_P (SettingsNotAFile, LeaveTheAppToItsDefaultsAndFreeToQuit)
{
    ASSERT_FALSE (virtualDisplay().empty()) << "no X server";
    TempHome home;
    const juce::File files[] = { home.folder.getChildFile (".config/RO Dizedad.settings"),
                                 home.folder.getChildFile ("Arvelle/Plugins.settings") };
    for (const auto& at : files)
    {
        ASSERT_TRUE (at.getParentDirectory().createDirectory());
        ASSERT_TRUE (GetParam().make (at));
    }

    RunningApp app (home.folder);
    ASSERT_TRUE (waitForWindow (app)) << app.log().loadFileAsString().substring (0, 2000);
    ASSERT_EQ (kill (app.id(), SIGTERM), 0);
    EXPECT_EQ (app.waitForExit (quitTimeout), 0) << app.log().loadFileAsString().substring (0, 2000);

    EXPECT_TRUE (app.log().loadFileAsString().contains ("not a file"))
        << app.log().loadFileAsString().substring (0, 2000);
    for (const auto& at : files)
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat (at.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_FALSE (S_ISREG (info.st_mode)) << at.getFullPathName() << " left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P (
    NotAFile,
    SettingsNotAFile,
    ::testing::Values (NotAFileCase{ "NamedPipe",
                                     [] (const juce::File& at)
                                     { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; } },
                       NotAFileCase{ "LinkToDevZero",
                                     [] (const juce::File& at)
                                     { return juce::File ("/dev/zero").createSymbolicLink (at, true); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// On a JACK server the app shows up under its own name, so that a user finds
// "RO Dizedad" among the clients to connect.
TEST (StandaloneOnJack, ConnectsAsRODizedad)
{
    ASSERT_FALSE (virtualDisplay().empty()) << "no X server";
    TempHome home;
    orvo::test::JackServer jack (home.folder);
    std::string why;
    ASSERT_TRUE (jack.start (why)) << why;

    const auto settings = home.folder.getChildFile (".config/RO Dizedad.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (settings.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
</PROPERTIES>
)"));

    RunningApp app (home.folder, jack.environment());
    ASSERT_TRUE (orvo::test::waitUntil (
        [&] { return ! app.running() || jack.ports().find ("RO Dizedad:out_1") != std::string::npos; },
        startTimeout))
        << jack.ports() << app.log().loadFileAsString();
    const auto ports = jack.ports();
    EXPECT_NE (ports.find ("RO Dizedad:out_2"), std::string::npos) << ports;
    EXPECT_EQ (ports.find ("JUCEJack"), std::string::npos) << ports;

    ASSERT_EQ (kill (app.id(), SIGTERM), 0);
    EXPECT_EQ (app.waitForExit (quitTimeout), 0) << app.log().loadFileAsString();
}
