/*
 * Runs the tool on a two-channel file whose name holds HTML special characters, asking for both a
 * JSON and an HTML report, then opens the HTML in headless chromium through a shell command that
 * saves the built DOM and the browser's log to files. Figure cells in the DOM are compared with
 * the JSON's numbers rounded to one decimal. The page must escape the file name and have no
 * outside references. It must log no console messages, and its screenshot must hold enough dark
 * and orange pixels to show the plot.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace orvo::test;

// Returns the first of the two paths that exists as a file, or an empty File when neither does;
// the test compares against the empty File to decide whether to skip.
juce::File chromium()
{
    for (const auto* path : { "/usr/bin/chromium", "/usr/bin/chromium-browser" })
        if (juce::File (path).existsAsFile())
            return juce::File (path);
    return {};
}

// Both strings are empty when the browser could not be started or ran past its time limit.
struct BrowserRun
{
    juce::String dom, log; // the page as the browser built it, what it logged
};

// Opens a page in headless chromium with a profile of its own: its DOM once
// loaded, a screenshot and the log. Empty after a minute.
BrowserRun openInChromium (const juce::File& page, const juce::File& profile, const juce::File& screenshot)
{
    // The page goes last, as a file URL; --dump-dom sends the built DOM to standard output and
    // --enable-logging=stderr sends the browser's messages to standard error.
    juce::StringArray words{ chromium().getFullPathName(),
                             "--headless",
                             "--no-sandbox",
                             "--disable-gpu",
                             "--no-first-run",
                             "--disable-background-networking",
                             "--disable-component-update",
                             "--disable-sync",
                             "--user-data-dir=" + profile.getFullPathName(),
                             "--enable-logging=stderr",
                             "--v=0",
                             "--dump-dom",
                             "--screenshot=" + screenshot.getFullPathName(),
                             "--window-size=1200,2400",
                             juce::URL (page).toString (false) };
    // Both files sit beside the profile folder rather than inside it, so they stay apart from what
    // the browser writes into its profile.
    const auto dom = profile.getSiblingFile ("dom.html"), log = profile.getSiblingFile ("browser.log");
    juce::String command;
    for (const auto& w : words)
        command << "'" << w << "' ";
    // Each word is wrapped in single quotes for the shell, and the shell does the redirection, so
    // the DOM and the log end up in files.
    command << "> '" << dom.getFullPathName() << "' 2> '" << log.getFullPathName() << "'";
    juce::ChildProcess browser;
    // Stream flags of 0 ask JUCE to capture neither stream, since both already go to files.
    if (! browser.start (juce::StringArray{ "/bin/sh", "-c", command }, 0))
        return {};
    // The wait is 60000 ms; on timeout the browser is killed and an empty run is returned.
    if (! browser.waitForProcessToFinish (60000))
    {
        browser.kill();
        return {};
    }
    return { dom.loadFileAsString(), log.loadFileAsString() };
}
} // namespace

// The page a client gets: it opens in a real browser without an error, holds
// the figures the JSON holds, fetches nothing from elsewhere and shows the plot.
TEST_F (ToolTest, HtmlReportOpensInABrowserAndShowsTheFigures)
{
    if (chromium() == juce::File())
        GTEST_SKIP() << "chromium is not installed: the page is not checked in a browser";

    constexpr double rate = 48000.0;
    const auto length = 6 * (int) rate;
    // The ampersand and angle brackets in the name must come out as text in the page, which is
    // checked below; each channel is 6 s at 48 kHz, so 288000 frames.
    writeWav ("song & <friends>.wav", { musicLike (rate, length, 0.5f, 3), musicLike (rate, length, 0.5f, 4) }, rate);
    const auto run = runTool ({ path ("song & <friends>.wav"),
                                path ("master.wav"),
                                "--set",
                                "threshold=-9",
                                "--max-true-peak",
                                "-1",
                                "--json",
                                path ("report.json"),
                                "--html",
                                path ("report.html") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The JSON report is the reference for every figure the page shows.
    const auto json = juce::JSON::parse (file ("report.json"));

    const auto browser = openInChromium (file ("report.html"), file ("profile"), file ("page.png"));
    const auto& dom = browser.dom;
    // Without a closing html tag the browser gave no usable page, and the rest of the checks would
    // be meaningless.
    ASSERT_TRUE (dom.contains ("</html>")) << "the browser gave no page:\n" << browser.log;
    // Takes the text between the cell's opening tag and the next closing td. Non-breaking spaces
    // become plain spaces so the text can be compared with "-14.3 LUFS". A missing key gives an
    // empty string, which fails the comparison.
    const auto cell = [&] (const juce::String& key)
    {
        const auto from = dom.fromFirstOccurrenceOf ("data-figure=\"" + key + "\">", false, false);
        return from.upToFirstOccurrenceOf ("</td>", false, false).replace ("&nbsp;", " ");
    };
    // One decimal place, as the page shows them: -14.26 gives "-14.3".
    const auto tenth = [] (const juce::var& v) { return juce::String ((double) v, 1); };
    EXPECT_EQ (cell ("output-integrated"), tenth (json["outputLoudness"]["integratedLufs"]) + " LUFS");
    EXPECT_EQ (cell ("input-integrated"), tenth (json["inputLoudness"]["integratedLufs"]) + " LUFS");
    EXPECT_EQ (cell ("output-max-short-term"), tenth (json["outputLoudness"]["maxShortTermLufs"]) + " LUFS");
    EXPECT_EQ (cell ("output-plr"), tenth (json["outputLoudness"]["peakToLoudnessDb"]) + " dB");
    EXPECT_EQ (cell ("limiter-largest"), tenth (json["pluginReadings"]["largestLimiterReductionDb"]) + " dB");
    // The limit passed as "-1" is shown with one decimal.
    EXPECT_TRUE (dom.contains ("True-peak limit -1.0")) << dom;
    // Entities in the serialized DOM show that the name was inserted as text, not parsed as
    // markup.
    EXPECT_TRUE (dom.contains ("song &amp; &lt;friends&gt;.wav")) << "names are shown as text";
    // Self-contained: the plot travels inside the page, nothing is fetched.
    EXPECT_TRUE (dom.contains ("src=\"data:image/png;base64,"));
    // Each of these would let the page load or run something; the base64 data URL of the plot
    // contains none of them.
    for (const auto* fetch : { "http:", "https:", "<script", "<link", "@import", "url(" })
        EXPECT_FALSE (dom.contains (fetch)) << fetch;

    // Console messages from the page appear as ":CONSOLE" lines in the log captured from standard
    // error.
    EXPECT_FALSE (browser.log.contains (":CONSOLE")) << "the page logged:\n" << browser.log;
    const auto image = juce::ImageFileFormat::loadFrom (file ("page.png"));
    ASSERT_TRUE (image.isValid()) << browser.log;
    // The plot's dark panels and the limiter's orange trace are on the screen.
    int dark = 0, orange = 0;
    // Every second pixel in each direction is sampled: at the 1200 by 2400 window that is 600 ×
    // 1200 = 720000 pixels.
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            dark += c.getBrightness() < 0.2f ? 1 : 0;
            // Orange here means strong red, middling green and little blue.
            orange += c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 220 && c.getBlue() < 120 ? 1 : 0;
        }
    EXPECT_GT (dark, 20000);
    EXPECT_GT (orange, 20);
}
