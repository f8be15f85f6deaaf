#pragma once

#include <juce_core/juce_core.h>

// Runs orvo-bundle-host on the Linux bundle directly and on the Windows
// bundle under Wine, in the prefix that the Windows.Build fixture prepared.
namespace wintest
{
struct HostRun
{
    int exitCode = -1;
    juce::String output; // standard output
    juce::String errors; // standard error
};

enum class Side
{
    linuxBuild,
    windowsBuild
};

juce::File windowsDir();
juce::File bundleOf (Side side);

// Empty when the Windows build, its host and the Wine prefix are all there,
// otherwise what is missing.
juce::String whatIsMissing();

// Runs the host of one side with the given arguments (absolute paths, which
// the Windows side receives as Wine's Z: paths) and environment settings
// ("NAME=VALUE"). With a display, the run gets a virtual one of its own.
HostRun
    runHost (Side side, const juce::StringArray& args, const juce::StringArray& environment = {}, bool display = false);

// A fresh folder for one test's files, removed with the object.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File folder;
};
} // namespace wintest
