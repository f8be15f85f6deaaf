#pragma once

#include "tools/render/delivery/JobProgress.h"

#include <functional>
#include <mutex>

namespace render
{
// "0:07", "12:40", "1:02:03".
juce::String clockText (double seconds);

// One frame of the bar: "[#########           ]  45 %  estimate 3, 0:12 left",
// and at the end "[####################] 100 %  done in 0:31".
juce::String progressLine (const ProgressView& view);

// Draws the bar on a terminal, in place: a frame whenever what it says
// changes, and a line break once the job has finished or before anything
// else is printed on the same stream.
class TerminalProgress
{
public:
    explicit TerminalProgress (std::function<void (const juce::String&)> write);

    void draw (const ProgressView& view);
    // Ends an unfinished bar's line, so other words start on a line of their own.
    void breakLine();

private:
    std::function<void (const juce::String&)> write;
    std::mutex mutex;
    juce::String shown;
    bool open = false;
};
} // namespace render
