/*
 * Formats a job's progress as a one-line text bar and draws it in place on a terminal, writing
 * only when the text changes; draw and breakLine share one lock, so they may be called from
 * different threads.
 */
#include "tools/render/cli/ProgressBar.h"

#include "family/OutsideText.h"

namespace render
{
namespace
{
constexpr int barWidth = 30;
// Erases from the cursor to the end of the line, so a shorter frame leaves nothing behind.
constexpr const char* eraseToEnd = "\x1b[K";
} // namespace

juce::String clockText (double seconds)
{
    // Negative times clamp to zero and seconds round to the nearest: 3723.4 gives 1:02:03, and 75
    // gives 1:15.
    const auto total = (int) std::lround (juce::jmax (0.0, seconds));
    const auto h = total / 3600, m = (total / 60) % 60, s = total % 60;
    const auto twoDigits = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + twoDigits (m) + ":" + twoDigits (s)
                 : juce::String (m) + ":" + twoDigits (s);
}

juce::String progressLine (const ProgressView& view)
{
    const auto fraction = juce::jlimit (0.0, 1.0, view.fraction);
    // Cells fill by truncation: 0.455 gives 13 of the 30 cells and 45 %.
    const auto filled = (int) (fraction * barWidth);
    // 100 % is the finished job's alone.
    const auto percent = view.finished ? 100 : juce::jmin (99, (int) (fraction * 100.0));
    juce::String line;
    line << "[" << juce::String::repeatedString ("#", filled) << juce::String::repeatedString (" ", barWidth - filled)
         << "] " << juce::String (percent).paddedLeft (' ', 3) << " %";
    if (view.finished)
        return line + "  done in " + clockText (view.seconds);
    if (view.phase.isNotEmpty())
        line << "  " << view.phase;
    if (view.secondsLeft >= 0.0)
        line << ", " << clockText (view.secondsLeft) << " left";
    return line;
}

TerminalProgress::TerminalProgress (std::function<void (const juce::String&)> w)
    : write (std::move (w))
{
}

void TerminalProgress::draw (const ProgressView& view)
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto line = family::withControlsEscaped (progressLine (view), false);
    // An unchanged frame is not written again, but a finished one always is, so its line break is
    // never skipped.
    if (line == shown && ! view.finished)
        return;
    shown = line;
    // The carriage return goes back to the line's start; open records whether the cursor is left
    // on the bar's line.
    write ("\r" + line + eraseToEnd + (view.finished ? "\n" : ""));
    open = ! view.finished;
}

void TerminalProgress::breakLine()
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (! open)
        return;
    write ("\n");
    open = false;
    // Cleared so the next draw writes its frame even if the text is unchanged.
    shown = {};
}
} // namespace render
