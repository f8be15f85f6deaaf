// The LV2 editor in a real GTK host: jalv.gtk3 on a JACK server of the
// test's own, on a virtual display of 1600 x 1000 of its own. The buttons are pressed with xdotool, as a user would;
// what the host window and the editor's own window measure is read from the
// X server, and the buttons are found by their colour where the editor must
// have drawn them.

#include "family/FamilyPalette.h"
#include "family/SettingsFile.h"
#include "support/HostPrograms.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

using namespace orvo::test;

namespace
{
constexpr auto hostStart = std::chrono::seconds (30); // a loaded CI machine
constexpr auto settle = std::chrono::seconds (10);
constexpr int screenWidth = 1600, screenHeight = 1000;

// The editor's natural sizes and where its Compact/Full button sits in each
// view, in the editor's own pixels; a point a little inside the button's
// left end, clear of its label.
constexpr int fullWidth = 860, fullHeight = 734, compactWidth = 468, compactHeight = 212;
const juce::Point<int> compactButtonInFull (684, 34), fullButtonInCompact (370, 25);

struct Geometry
{
    Window window = 0;
    juce::Rectangle<int> area; // on the screen
};

class Screen
{
public:
    explicit Screen (const std::string& name)
        : display (XOpenDisplay (name.c_str()))
    {
    }
    ~Screen()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool open() const { return display != nullptr; }

    Geometry geometry (Window w) const
    {
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes (display, w, &a) == 0
            || XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child) == 0)
            return {};
        return { w, { x, y, a.width, a.height } };
    }

    // The host's top-level window, titled with the plug-in's name, and the
    // editor's own window: the deepest one inside it.
    bool findHostAndEditor (Geometry& host, Geometry& editor)
    {
        // The host makes and drops windows as it starts: no window may go
        // while the tree is walked.
        XGrabServer (display);
        const bool found = walk (host, editor);
        XUngrabServer (display);
        XSync (display, False);
        return found;
    }

    bool walk (Geometry& host, Geometry& editor)
    {
        host = editor = {};
        forEachChild (DefaultRootWindow (display),
                      [&] (Window w)
                      {
                          if (host.window == 0 && title (w) == "RO Dizedad" && viewable (w))
                              host = geometry (w);
                      });
        if (host.window == 0)
            return false;
        Window deepest = host.window;
        for (bool deeper = true; deeper;)
        {
            deeper = false;
            forEachChild (deepest,
                          [&] (Window w)
                          {
                              if (! deeper && viewable (w) && geometry (w).area.getWidth() > 50)
                              {
                                  deepest = w;
                                  deeper = true;
                              }
                          });
        }
        editor = geometry (deepest);
        return deepest != host.window;
    }

    Window parentOf (Window w) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree (display, w, &root, &parent, &children, &count);
        if (children != nullptr)
            XFree (children);
        return parent;
    }

    juce::Colour pixel (juce::Point<int> at) const
    {
        XImage* image = XGetImage (display, DefaultRootWindow (display), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        const auto p = XGetPixel (image, 0, 0);
        XDestroyImage (image);
        return juce::Colour ((juce::uint8) ((p >> 16) & 0xff),
                             (juce::uint8) ((p >> 8) & 0xff),
                             (juce::uint8) (p & 0xff));
    }

private:
    void forEachChild (Window w, const std::function<void (Window)>& f) const
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
            f (children[i]);
        if (children != nullptr)
            XFree (children);
    }

    std::string title (Window w) const
    {
        XTextProperty name{};
        if (XGetWMName (display, w, &name) == 0 || name.value == nullptr)
            return {};
        std::string text (reinterpret_cast<const char*> (name.value), name.nitems);
        XFree (name.value);
        return text;
    }

    bool viewable (Window w) const
    {
        XWindowAttributes a{};
        return XGetWindowAttributes (display, w, &a) != 0 && a.map_state == IsViewable;
    }

    Display* display;
};

bool near (juce::Colour a, juce::Colour b)
{
    constexpr int tolerance = 12;
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Where a point of the view shows in the editor's window: the view as large
// as fits, never above the scale asked for, centred.
juce::Point<int> onScreen (const Geometry& editor, int viewWidth, int viewHeight, double scale, juce::Point<int> p)
{
    const auto& a = editor.area;
    const double s = std::min ({ scale, (double) a.getWidth() / viewWidth, (double) a.getHeight() / viewHeight });
    const double left = a.getX() + (a.getWidth() - viewWidth * s) / 2.0;
    const double top = a.getY() + (a.getHeight() - viewHeight * s) / 2.0;
    return { juce::roundToInt (left + p.x * s), juce::roundToInt (top + p.y * s) };
}

class JalvGtk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.createDirectory();
        std::string why;
        ASSERT_TRUE (virtualDisplay.start (why)) << why;
        screen = std::make_unique<Screen> (virtualDisplay.name());
        ASSERT_TRUE (screen->open()) << "cannot open " << virtualDisplay.name();
        ASSERT_TRUE (jack.start (why)) << why;
    }

    // The programs' logs stay for a look when something went wrong.
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "logs kept in " << folder.getFullPathName() << '\n';
        else
            folder.deleteRecursively();
    }

    // The plug-in's per-user settings, in the home the host gets.
    static juce::File settingsFile() { return family::sharedSettingsOptions().getDefaultFile(); }
    static double storedScale()
    {
        return family::openSettings (family::sharedSettingsOptions())->getDoubleValue ("scale", -1.0);
    }

    void startHost()
    {
        auto environment = jack.environment();
        environment["HOME"] =
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toStdString();
        environment["LV2_PATH"] =
            juce::File (ORVO_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() + ":/usr/lib/lv2";
        environment["NO_AT_BRIDGE"] = "1";
        environment["DISPLAY"] = virtualDisplay.name();
        host = std::make_unique<ChildProcess> (std::vector<std::string>{ findProgram ("jalv.gtk3"), ORVO_LV2_URI },
                                               environment,
                                               folder.getChildFile ("jalv.log"));
        ASSERT_TRUE (
            waitUntil ([this] { return ! host->running() || screen->findHostAndEditor (window, editor); }, hostStart))
            << "no editor window\n"
            << host->output();
        ASSERT_TRUE (host->running()) << host->output();
    }

    void click (juce::Point<int> at)
    {
        ChildProcess xdotool (
            { findProgram ("xdotool"), "mousemove", std::to_string (at.x), std::to_string (at.y), "click", "1" },
            { { "DISPLAY", virtualDisplay.name() } },
            folder.getChildFile ("xdotool.log"));
        ASSERT_EQ (xdotool.waitForExit (settle), 0) << xdotool.output();
    }

    // Waits until the editor's window is in place with the button of the
    // given view drawn where that view puts it.
    bool viewShows (int viewWidth,
                    int viewHeight,
                    double scale,
                    juce::Point<int> button,
                    std::chrono::milliseconds timeout = settle)
    {
        return waitUntil (
            [&]
            {
                if (! screen->findHostAndEditor (window, editor))
                    return false;
                return near (screen->pixel (onScreen (editor, viewWidth, viewHeight, scale, button)), accent);
            },
            timeout);
    }

    // Presses the button, as a user would press it again when a busy machine
    // let the first press go by, until the other view shows. Each press gets
    // long enough to be drawn, so that a slow one is not undone by the next.
    bool switchView (juce::Point<int> button, int viewWidth, int viewHeight, juce::Point<int> otherButton)
    {
        constexpr int presses = 3;
        for (int i = 0; i < presses; ++i)
        {
            click (button);
            if (viewShows (viewWidth, viewHeight, 1.0, otherButton, std::chrono::seconds (15)))
                return true;
        }
        return false;
    }

    // The editor's window covers exactly the room the host gives it: none of
    // the editor lies outside what the host shows.
    void expectEditorFillsHostArea()
    {
        const auto room = screen->geometry (screen->parentOf (editor.window)).area;
        EXPECT_EQ (editor.area, room) << "editor " << editor.area.toString() << ", host's room " << room.toString();
        EXPECT_TRUE (juce::Rectangle<int> (screenWidth, screenHeight).contains (window.area)) << window.area.toString();
    }

    void stopHost()
    {
        EXPECT_EQ (host->stop (settle), 0) << host->output();
        EXPECT_FALSE (host->output().contains ("JUCE Assertion")) << host->output();
    }

    juce::File folder = juce::File::createTempFile ("orvo-jalv");
    VirtualDisplay virtualDisplay{ folder, screenWidth, screenHeight };
    std::unique_ptr<Screen> screen;
    JackServer jack{ folder };
    std::unique_ptr<ChildProcess> host;
    Geometry window, editor;
    const juce::Colour accent = FamilyPalette::light().accent;
};
} // namespace

TEST_F (JalvGtk, CompactAndFullKeepTheWholeEditorInView)
{
    family::writeSetting (family::sharedSettingsOptions(), "scale", 1.0);
    startHost();
    ASSERT_FALSE (HasFatalFailure());

    ASSERT_TRUE (viewShows (fullWidth, fullHeight, 1.0, compactButtonInFull)) << host->output();
    EXPECT_EQ (editor.area.getWidth(), fullWidth);
    EXPECT_EQ (editor.area.getHeight(), fullHeight);
    expectEditorFillsHostArea();

    ASSERT_TRUE (switchView (onScreen (editor, fullWidth, fullHeight, 1.0, compactButtonInFull),
                             compactWidth,
                             compactHeight,
                             fullButtonInCompact))
        << "the compact view at its own size, whole, in a window of " << editor.area.toString();
    expectEditorFillsHostArea();

    ASSERT_TRUE (switchView (onScreen (editor, compactWidth, compactHeight, 1.0, fullButtonInCompact),
                             fullWidth,
                             fullHeight,
                             compactButtonInFull));
    EXPECT_EQ (editor.area.getWidth(), fullWidth) << "the window did not grow";
    EXPECT_EQ (editor.area.getHeight(), fullHeight);
    expectEditorFillsHostArea();

    // The host gives the window another shape: all of the editor shows.
    ChildProcess resize ({ findProgram ("xdotool"),
                           "windowsize",
                           std::to_string (window.window),
                           "1100",
                           std::to_string (window.area.getHeight()) },
                         { { "DISPLAY", virtualDisplay.name() } },
                         folder.getChildFile ("xdotool.log"));
    ASSERT_EQ (resize.waitForExit (settle), 0) << resize.output();
    ASSERT_TRUE (waitUntil ([&]
                            { return screen->findHostAndEditor (window, editor) && editor.area.getWidth() == 1100; },
                            settle));
    EXPECT_TRUE (viewShows (fullWidth, fullHeight, 1.0, compactButtonInFull)) << editor.area.toString();
    expectEditorFillsHostArea();

    stopHost();
    EXPECT_DOUBLE_EQ (storedScale(), 1.0) << "no scale chosen, none stored";
}

TEST_F (JalvGtk, AStoredScaleOpensNoLargerThanTheScreen)
{
    family::writeSetting (family::sharedSettingsOptions(), "scale", 2.5); // 2150 x 1835 at full size
    startHost();
    ASSERT_FALSE (HasFatalFailure());

    ASSERT_TRUE (waitUntil ([&] { return screen->findHostAndEditor (window, editor); }, settle));
    EXPECT_LE (editor.area.getHeight(), screenHeight * 9 / 10);
    EXPECT_TRUE (viewShows (fullWidth, fullHeight, 2.5, compactButtonInFull)) << editor.area.toString();
    expectEditorFillsHostArea();

    stopHost();
    EXPECT_DOUBLE_EQ (storedScale(), 2.5) << "the user's choice stays for a larger screen";
}
