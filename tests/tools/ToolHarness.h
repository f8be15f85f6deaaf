#pragma once

#include "tools/render/cli/CommandLine.h"
#include "tools/render/io/AudioFiles.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sys/types.h>
#include <vector>

namespace orvo::test
{
inline const juce::File testBundle{ ORVO_TEST_BUNDLE };

struct ToolRun
{
    int exitCode = -1;
    juce::String out, err;
};

// Runs the tool's command line in-process, with the test bundle unless the
// arguments name one.
ToolRun runTool (juce::StringArray args);

inline const juce::File toolBinary{ ORVO_RENDER_BINARY };

// The built orvo-render as a process of its own: for what only a process
// shows, its peak memory and how it ends on a signal. Its output goes to log.
// Signals this process ignores stay ignored there, except those named in
// atDefault (as a shell would start it).
pid_t startToolProcess (const juce::StringArray& args,
                        const juce::File& log,
                        std::initializer_list<int> atDefault = {});

struct ProcessEnd
{
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;
    long peakResidentKb = 0; // ru_maxrss
    bool timedOut = false;   // killed after the time allowed
};
ProcessEnd waitForToolProcess (pid_t pid);
// The same, killing the process once it has run for longer than seconds: a
// bound that catches a hang, never a measure of speed.
ProcessEnd waitForToolProcess (pid_t pid, double seconds);

// How many files the process has open for writing in folder, its outputs
// before they are put in place: named temporaries and files without a name.
int filesBeingWritten (pid_t pid, const juce::File& folder);
// Waits until the process writes in folder; false when it never did or ended.
bool waitUntilWriting (pid_t pid, const juce::File& folder, double seconds = 60.0);

// A folder of its own for each test, removed afterwards.
class ToolTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    // Writes channels of samples as a 24-bit WAV (or float when asked).
    void writeWav (const juce::String& name,
                   const std::vector<std::vector<float>>& channels,
                   double rate,
                   bool asFloat = false) const;
    render::AudioData readWav (const juce::String& name) const;

    juce::File folder;
};

// Integrated loudness, loudness range and per-channel sample and true peaks
// of a file as libebur128 reads them, for checking the tool's own numbers.
struct Ebur128Reading
{
    double integrated = 0.0, range = 0.0;
    std::vector<double> samplePeakDb, truePeakDb;
};
Ebur128Reading readWithEbur128 (const render::AudioData& audio);
} // namespace orvo::test
