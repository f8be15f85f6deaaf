// The standalone application: JUCE's standalone window around the plug-in,
// with two differences. A request to end from outside (Ctrl+C in a terminal,
// SIGTERM from a service manager or a logout) takes the same way as closing
// the window: the plug-in's settings are saved and the app exits cleanly.
// And a settings file that cannot be read safely is set aside before JUCE
// reads it, so that the app starts with its defaults instead of failing on
// every start.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "family/OutsideText.h"
#include "family/SettingsFileCheck.h"

#include <csignal>

namespace
{
#if defined(__GLIBC__)
// JUCE makes text of the arguments and of HOME before the app's first line
// runs, and bytes that are not UTF-8 overflowed its buffers; glibc runs this
// before main. An argument is mended in place, each stray byte becoming '?'.
__attribute__ ((constructor)) void makeStartText (int argc, char** argv, char**)
{
    family::makeEnvironmentText();
    for (int i = 0; i < argc && argv != nullptr; ++i)
        if (argv[i] != nullptr && ! family::isUtf8 (argv[i]))
            for (auto* c = argv[i]; *c != '\0'; ++c)
                if ((unsigned char) *c >= 0x80)
                    *c = '?';
}
#endif

volatile std::sig_atomic_t quitRequested = 0;

extern "C" void requestQuit (int)
{
    quitRequested = 1;
}

// A signal handler may only set a flag; the message thread looks at it.
constexpr int quitPollMs = 50;
constexpr int modalRetryMs = 100;

// Where JUCE's standalone holder keeps the plug-in's state in the file.
constexpr const char* pluginStateKey = "filterState";
// The title of the notice that the settings were reset; tests look for it.
constexpr const char* settingsNoticeTitle = "RO Dizedad: settings reset";

class StandaloneApp final : public juce::JUCEApplication, private juce::Timer
{
public:
    StandaloneApp()
    {
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return JucePlugin_Name;
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Ours before the window shows: a signal that came in between would
        // otherwise quit through the framework's handler, which saves nothing.
        // The flag waits for the first timer call, when the window is there.
        for (int signal : { SIGINT, SIGTERM })
            std::signal (signal, requestQuit);
#ifdef SIGHUP
        std::signal (SIGHUP, requestQuit);
#endif
        startTimer (quitPollMs);

        // A file that could not be moved aside is never read: the app then
        // runs on settings kept in memory only.
        juce::PropertySet* userSettings = &unsavedSettings;
        juce::String notice;
        if (family::setAsideIfDamaged (options.getDefaultFile(), { pluginStateKey }, &notice)
            != family::SettingsFileStatus::unusable)
            userSettings = settings.getUserSettings();

        const auto background =
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        window = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, userSettings, false);
        window->setVisible (true);

        // Someone who started the app from a menu sees no standard error.
        if (notice.isNotEmpty())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    settingsNoticeTitle,
                                                    notice,
                                                    {},
                                                    window.get());
    }

    void shutdown() override
    {
        stopTimer();
        window = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // An open dialog is dismissed first; the quit is tried again after it.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (modalRetryMs,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    void timerCallback() override
    {
        if (quitRequested != 0)
        {
            quitRequested = 0;
            systemRequestedQuit();
        }
    }

    juce::PropertiesFile::Options options;
    juce::ApplicationProperties settings;
    juce::PropertySet unsavedSettings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
