#include "tools/render/cli/CommandLine.h"
#include "tools/render/io/InterruptCleanup.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unistd.h>

namespace
{
constexpr int barWidth = 40;

// The installed bundle when there is one, else the one this build made.
juce::File defaultBundle()
{
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                               .getChildFile (".vst3")
                               .getChildFile ("RO Dizedad.vst3");
    return installed.exists() ? installed : juce::File (ORVO_BUILT_BUNDLE);
}

void drawProgress (double fraction)
{
    static int shownPercent = -1;
    const auto percent = (int) (juce::jlimit (0.0, 1.0, fraction) * 100.0);
    if (fraction >= 0.0 && percent == shownPercent)
        return;
    shownPercent = fraction < 0.0 ? -1 : percent;

    if (fraction < 0.0)
    {
        std::fprintf (stderr, "\r%*s\r", barWidth + 10, "");
        std::fflush (stderr);
        return;
    }
    const auto filled = (int) (juce::jlimit (0.0, 1.0, fraction) * barWidth);
    std::fprintf (stderr,
                  "\r[%s%s] %3d%%",
                  std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (barWidth - filled), ' ').c_str(),
                  (int) (fraction * 100.0));
    std::fflush (stderr);
}
} // namespace

int main (int argc, char** argv)
{
    render::removeTemporariesOnInterrupt();
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    render::Console console;
    console.out = [] (const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stdout);
        std::fflush (stdout);
    };
    console.err = [] (const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stderr);
        std::fflush (stderr);
    };
    if (isatty (fileno (stderr)))
        console.progress = drawProgress;

    return render::runCommandLine (args, defaultBundle(), console);
}
