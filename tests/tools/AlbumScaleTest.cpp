#include "ToolHarness.h"

#include "support/Signals.h"
#include "tools/render/hosting/PluginSettings.h"

#include "engine/Parameters.h"

#include <csignal>
#include <cstdlib>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;

class AlbumScale : public ToolTest
{
protected:
    // count stereo tracks of music-like material, named into args.
    void writeTracks (int count, double seconds, juce::StringArray& args)
    {
        const auto length = (int) (seconds * rate);
        for (int i = 0; i < count; ++i)
        {
            const auto name = "t" + juce::String (i).paddedLeft ('0', 3) + ".wav";
            writeWav (name,
                      { musicLike (rate, length, 0.5f, (std::uint32_t) i + 1),
                        musicLike (rate, length, 0.5f, (std::uint32_t) i + 101) },
                      rate);
            args.add (path (name));
        }
    }

    ProcessEnd runAlbumProcess (const juce::String& outDir, int tracks)
    {
        juce::StringArray args{ "album", path (outDir) };
        writeTracks (tracks, 0.5, args);
        args.addArray ({ "--target-lufs", "-16", "--jobs", "2", "--plugin", testBundle.getFullPathName() });
        return waitForToolProcess (startToolProcess (args, file ("log.txt")), 300.0);
    }
};
} // namespace

// The album keeps a track's file, dither and meters only while the track
// renders: nine times the tracks cost about the same memory.
TEST_F (AlbumScale, MemoryFollowsTheJobsNotTheTracks)
{
    // AddressSanitizer holds freed memory back for a while; keep that small here.
    const auto* asan = std::getenv ("ASAN_OPTIONS");
    const juce::String options = juce::String (asan != nullptr ? asan : "") + ":quarantine_size_mb=4";
    setenv ("ASAN_OPTIONS", options.toRawUTF8(), 1);

    const auto few = runAlbumProcess ("few", 8);
    ASSERT_EQ (few.exitCode, 0) << file ("log.txt").loadFileAsString();
    const auto many = runAlbumProcess ("many", 72);
    ASSERT_EQ (many.exitCode, 0) << file ("log.txt").loadFileAsString();
    EXPECT_EQ (juce::File (path ("many")).getNumberOfChildFiles (juce::File::findFiles), 72);

    // Each track used to keep about 7 MB until the end.
    const auto perTrackKb = (double) (many.peakResidentKb - few.peakResidentKb) / 64.0;
    EXPECT_LT (perTrackKb, 512.0) << few.peakResidentKb << " KB for 8 tracks, " << many.peakResidentKb << " KB for 72";
}

// SIGTERM while far more tracks than were ever pending at once before have
// their temporary files: none is left behind, nothing is put in place, and
// the OUTDIR the album made goes too.
TEST_F (AlbumScale, AnInterruptedAlbumLeavesNoTemporaryFiles)
{
    juce::StringArray args{ "album", path ("out") };
    writeTracks (100, 1.0, args);
    args.addArray ({ "--jobs", "1", "--plugin", testBundle.getFullPathName() });
    const auto pid = startToolProcess (args, file ("log.txt"));
    ASSERT_GT (pid, 0);

    const auto outDir = file ("out");
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (filesBeingWritten (pid, outDir) < 70 && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (2);
    const auto pending = filesBeingWritten (pid, outDir);
    kill (pid, SIGTERM);
    const auto end = waitForToolProcess (pid, 60.0);

    ASSERT_GE (pending, 70) << file ("log.txt").loadFileAsString();
    EXPECT_EQ (end.signal, SIGTERM) << file ("log.txt").loadFileAsString();
    juce::StringArray left;
    for (const auto& entry : juce::RangedDirectoryIterator (outDir, false))
        left.add (entry.getFile().getFileName());
    EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (" ");
    EXPECT_FALSE (outDir.exists()) << "the album made OUTDIR, and left it empty";
}

// An album starts from a saved state and saves the one setting its tracks got.
TEST_F (AlbumScale, AnAlbumTakesAndSavesAState)
{
    juce::StringArray tracks;
    writeTracks (2, 1.0, tracks);
    ASSERT_EQ (runTool ({ tracks[0], path ("single.wav"), "--set", "threshold=-12", "--save-state", path ("in.bin") })
                   .exitCode,
               0);

    const auto run = runTool (
        { "album", path ("out"), tracks[0], tracks[1], "--state", path ("in.bin"), "--save-state", path ("out.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.out.contains ("threshold -12.0 dB")) << run.out;
    render::PluginSettings saved;
    juce::String error;
    ASSERT_TRUE (saved.loadStateFile (file ("out.bin"), error)) << error;
    EXPECT_FLOAT_EQ (saved.get (ParamIds::threshold), -12.0f);

    const auto missing = runTool ({ "album", path ("out2"), tracks[0], "--state", path ("none.bin") });
    EXPECT_NE (missing.exitCode, 0);
    EXPECT_TRUE (missing.err.contains ("none.bin")) << missing.err;
    EXPECT_FALSE (file ("out2").exists());
}
