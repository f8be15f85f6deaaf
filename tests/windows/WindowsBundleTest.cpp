// The Windows build against the Linux build: what a host sees, saved states
// in both directions, and the sound, each through the same host built for
// both systems (the Windows one under Wine).

#include "WineHost.h"
#include "support/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <set>

using namespace wintest;

namespace
{
// A fixture shared by every test below. It skips the test, with the reason, when whatIsMissing
// names something absent, and scratch.folder holds the files a test writes.
class WindowsBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto missing = whatIsMissing(); missing.isNotEmpty())
            GTEST_SKIP() << missing;
    }

    ScratchFolder scratch;
};

// Runs the MinGW cross objdump and returns all it printed, or an empty string when it cannot
// start. The callers then see zero lines, which their final count checks turn into failures.
juce::String objdump (const juce::String& options, const juce::File& file)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray{ "x86_64-w64-mingw32-objdump", options, file.getFullPathName() }))
        return {};
    return process.readAllProcessOutput();
}

juce::File windowsModule()
{
    // The Windows binary inside the bundle's x86_64-win folder, the file that objdump reads and
    // the zip must hold.
    return bundleOf (Side::windowsBuild).getChildFile ("Contents/x86_64-win/RO Dizedad.vst3");
}

// What the host prints, checked for a clean exit.
juce::StringArray linesFrom (Side side, const juce::StringArray& args)
{
    const auto run = runHost (side, args);
    // EXPECT rather than ASSERT, so the lines still come back and a comparison can show what
    // differed.
    EXPECT_EQ (run.exitCode, 0) << (side == Side::linuxBuild ? "Linux" : "Windows") << " host: " << run.errors;
    // trimEnd drops the trailing newline, so there is no empty last line.
    return juce::StringArray::fromLines (run.output.trimEnd());
}

// The lines of `onWindows` that differ from `onLinux`, for a readable failure.
juce::String differences (const juce::StringArray& onLinux, const juce::StringArray& onWindows)
{
    juce::String out;
    // Runs to the longer list's length. StringArray's operator[] gives an empty string past the
    // end, so extra lines on one side show up against blanks.
    for (int i = 0; i < std::max (onLinux.size(), onWindows.size()); ++i)
        if (onLinux[i] != onWindows[i])
            out << "\n  Linux:   " << onLinux[i] << "\n  Windows: " << onWindows[i];
    return out;
}

TEST_F (WindowsBundle, ImportsOnlyLibrariesEveryWindowsHas)
{
    // No MinGW runtime (libstdc++, libgcc, winpthread) and none of the image
    // or XML libraries: those are linked in.
    const std::set<juce::String> system{ "advapi32.dll", "comdlg32.dll", "dxgi.dll",     "gdi32.dll",    "imm32.dll",
                                         "kernel32.dll", "msvcrt.dll",   "ole32.dll",    "oleaut32.dll", "shell32.dll",
                                         "shlwapi.dll",  "user32.dll",   "version.dll",  "wininet.dll",  "winmm.dll",
                                         "ws2_32.dll",   "wsock32.dll",  "comctl32.dll", "dwmapi.dll",   "opengl32.dll",
                                         "uuid.dll",     "crypt32.dll",  "iphlpapi.dll", "setupapi.dll" };
    int imports = 0;
    // objdump -p prints one "DLL Name:" line for each imported DLL.
    for (const auto& line : juce::StringArray::fromLines (objdump ("-p", windowsModule())))
    {
        if (! line.contains ("DLL Name:"))
            continue;
        ++imports;
        // Lower-cased because Windows DLL names ignore case and the set is written in lower case.
        const auto dll = line.fromFirstOccurrenceOf ("DLL Name:", false, false).trim().toLowerCase();
        EXPECT_TRUE (system.count (dll) == 1) << "the module imports " << dll;
    }
    // Stops the test from passing on no output at all, as when objdump is absent.
    EXPECT_GT (imports, 0) << "objdump read no imports from " << windowsModule().getFullPathName();
}

TEST_F (WindowsBundle, StoresNoVectorWithAnAlignedMove)
{
    // A Windows x64 stack is only 16-byte aligned: an aligned 32- or 64-byte
    // move between a register and memory can fault on a spill slot. The
    // module has AVX code, and none of it moves to or from memory aligned.
    int wide = 0;
    juce::StringArray aligned;
    // Each disassembled line ends, after its last tab, with the mnemonic and its operands in AT&T
    // syntax.
    for (const auto& line : juce::StringArray::fromLines (objdump ("-d", windowsModule())))
    {
        const bool vector = line.contains ("%ymm") || line.contains ("%zmm");
        wide += vector ? 1 : 0;
        const auto instruction = line.fromLastOccurrenceOf ("\t", false, false);
        // vmova* and vmovnt* require aligned memory operands. A "(" marks a memory operand, so
        // register-to-register moves are not counted.
        const bool alignedMove = instruction.startsWith ("vmova") || instruction.startsWith ("vmovnt");
        // At most 10 offending lines are kept, enough for the failure message.
        if (vector && alignedMove && instruction.contains ("(") && aligned.size() < 10)
            aligned.add (line.trim());
    }
    // Without AVX code in the module, the alignment check below would pass with nothing to check,
    // so at least 1000 wide-register lines are required.
    EXPECT_GT (wide, 1000) << "the AVX kernels are missing from the module";
    EXPECT_TRUE (aligned.isEmpty()) << aligned.joinIntoString ("\n");
}

TEST_F (WindowsBundle, DistributionHoldsTheBundleAndWhereItGoes)
{
    const auto dist = windowsDir().getChildFile ("dist");
    // A non-recursive search; exactly one zip must be present.
    const auto zips = dist.findChildFiles (juce::File::findFiles, false, "*.zip");
    ASSERT_EQ (zips.size(), 1);
    // ORVO_VERSION is a string literal, joined into the expected name at compile time.
    EXPECT_EQ (zips[0].getFileName(), "RO Dizedad-" ORVO_VERSION "-windows-x64.zip");

    juce::ZipFile zip (zips[0]);
    const auto* module = zip.getEntry ("RO Dizedad.vst3/Contents/x86_64-win/RO Dizedad.vst3");
    ASSERT_NE (module, nullptr);
    // The zipped module must have the built module's size.
    EXPECT_EQ (module->uncompressedSize, windowsModule().getSize());

    const auto* note = zip.getEntry ("INSTALL.txt");
    ASSERT_NE (note, nullptr);
    std::unique_ptr<juce::InputStream> text (zip.createStreamForEntry (*note));
    ASSERT_NE (text, nullptr);
    EXPECT_TRUE (text->readEntireStreamAsString().contains ("C:\\Program Files\\Common Files\\VST3"));
}

TEST_F (WindowsBundle, ShowsAHostWhatTheLinuxBundleShows)
{
    // Class IDs, names, vendor, version, buses, latency at three rates and
    // every parameter with its texts.
    const auto onLinux = linesFrom (Side::linuxBuild, { "identity", bundleOf (Side::linuxBuild).getFullPathName() });
    const auto onWindows =
        linesFrom (Side::windowsBuild, { "identity", bundleOf (Side::windowsBuild).getFullPathName() });
    // A guard against comparing two empty or cut-short listings.
    ASSERT_GT (onLinux.size(), 100);
    // Pins one known class ID, so that two equally wrong listings cannot pass by agreeing.
    EXPECT_TRUE (onLinux.contains ("class.0.cid: ABCDEF019182FAEB4172766C4F727631")) << onLinux.joinIntoString ("\n");
    EXPECT_EQ (onLinux, onWindows) << differences (onLinux, onWindows);
}

TEST_F (WindowsBundle, StateSavedOnEitherSystemRestoresOnTheOther)
{
    // Non-default values for many parameters, so a state that lost any one of them would read
    // differently.
    const juce::StringArray busy{ "--set", "Threshold=-7.5",   "--set", "Mode=Punch",     "--set", "Clip Type=Hard",
                                  "--set", "Release=80",       "--set", "Look-ahead=1.2", "--set", "Ceiling=-0.3",
                                  "--set", "Auto Release=Off", "--set", "Split Bass=On",  "--set", "Bass Limiting=35" };
    // The listing with no state loaded, used below to prove that a saved state changed something.
    const auto defaults = linesFrom (Side::linuxBuild, { "params", bundleOf (Side::linuxBuild).getFullPathName() });

    // Saves on one system, then reads the same state back on both; then the other way round.
    for (const auto from : { Side::linuxBuild, Side::windowsBuild })
    {
        const auto to = from == Side::linuxBuild ? Side::windowsBuild : Side::linuxBuild;
        const auto state = scratch.folder.getChildFile (from == Side::linuxBuild ? "linux.state" : "windows.state");
        auto save = juce::StringArray{ "save-state", bundleOf (from).getFullPathName(), state.getFullPathName() };
        save.addArray (busy);
        const auto saved = runHost (from, save);
        // An ASSERT inside the loop ends the whole test at the first failed save.
        ASSERT_EQ (saved.exitCode, 0) << saved.errors;

        const auto there =
            linesFrom (from, { "params", bundleOf (from).getFullPathName(), "--state", state.getFullPathName() });
        const auto here =
            linesFrom (to, { "params", bundleOf (to).getFullPathName(), "--state", state.getFullPathName() });
        EXPECT_NE (there, defaults) << "the settings did not reach the saved state";
        // A choice parameter lists its normalised value and its text; Punch reads as 0.5.
        EXPECT_TRUE (there.contains ("Mode: 0.5 (Punch)")) << there.joinIntoString ("\n");
        EXPECT_EQ (there, here) << differences (there, here);
    }

    // Both systems write the same bytes for the same settings.
    juce::MemoryBlock linuxState, windowsState;
    scratch.folder.getChildFile ("linux.state").loadFileAsData (linuxState);
    scratch.folder.getChildFile ("windows.state").loadFileAsData (windowsState);
    // Runs after both directions, once both state files exist.
    EXPECT_TRUE (linuxState == windowsState);
}

//==============================================================================
struct RenderCase
{
    int rate;
    int block;
    bool busy;
    const char* kernels; // ORVO_KERNELS, or "" for the widest the processor has
    int stackShift;
};

std::string nameOf (const ::testing::TestParamInfo<RenderCase>& info)
{
    const auto& c = info.param;
    // For example, {44100, 64, false, "avx2", 16} gives "rate44100_block64_default_avx2_shift16".
    // An empty kernels string is named "widest", because an empty part would make an unreadable
    // name.
    return "rate" + std::to_string (c.rate) + "_block" + std::to_string (c.block) + (c.busy ? "_busy" : "_default")
           + "_" + (c.kernels[0] != 0 ? c.kernels : "widest") + "_shift" + std::to_string (c.stackShift);
}

std::vector<RenderCase> renderCases()
{
    // 2 rates × 2 blocks × 2 settings × 4 kernel and stack cases make 32 cases.
    std::vector<RenderCase> cases;
    for (const int rate : { 44100, 96000 })
        for (const int block : { 64, 512 })
            for (const bool busy : { false, true })
            {
                for (const char* kernels : { "sse2", "avx2", "" })
                    cases.push_back ({ rate, block, busy, kernels, 0 });
                // The other alignment of the stack modulo 32 on the AVX2 path.
                cases.push_back ({ rate, block, busy, "avx2", 16 });
            }
    return cases;
}

// A level sweep of a sine from quiet to well over full scale, a burst of
// noise, then music-like material peaking above full scale; stereo.
void writeInput (const juce::File& file, int rate)
{
    using namespace orvo::test;
    // At 44100 Hz: a 66150-sample sweep, an 11025-sample burst and 132300 samples of music, 4.75 s
    // in all.
    const int sweep = rate * 3 / 2, burst = rate / 4, music = rate * 3;
    juce::AudioBuffer<float> audio (2, sweep + burst + music);
    const auto tone = sine (997.0, rate, sweep, 1.0f);
    const auto hiss = noise (burst, 0.6f, 7);
    const std::vector<float> songs[2] = { musicLike (rate, music, 1.6f, 1), musicLike (rate, music, 1.6f, 2) };
    for (int c = 0; c < 2; ++c)
    {
        auto* out = audio.getWritePointer (c);
        for (int i = 0; i < sweep; ++i)
            out[i] = tone[(size_t) i] * (0.03f + 2.0f * (float) i / (float) sweep);
        for (int i = 0; i < burst; ++i)
            out[sweep + i] = hiss[(size_t) i] * (c == 0 ? 1.0f : -0.8f);
        for (int i = 0; i < music; ++i)
            out[sweep + burst + i] = songs[c][(size_t) i];
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    // A 32-bit JUCE WAV writer stores floats, so samples above full scale survive into the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Once created, the writer owns the stream, so the unique_ptr lets go of it to avoid a double
    // delete. If creation failed, the ASSERT has already returned and the unique_ptr frees the
    // stream.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The true argument makes the reader delete the stream. A file that cannot be read gives an
    // empty buffer, which the channel count checks then catch.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Parameterised by RenderCase, while keeping the fixture's skip and scratch folder.
class WindowsRender : public WindowsBundle, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (WindowsRender, SoundsAsTheLinuxBuild)
{
    const auto& c = GetParam();
    const auto input = scratch.folder.getChildFile ("in.wav");
    writeInput (input, c.rate);

    juce::StringArray settings;
    if (c.busy)
        settings = { "--set", "Threshold=-12", "--set", "Clip Drive=6",     "--set", "Bite=50",
                     "--set", "Split Bass=On", "--set", "Bass Limiting=60", "--set", "Mode=Loud" };
    // Both sides get the same kernel choice; the empty value asks for the widest.
    const juce::StringArray environment{ juce::String ("ORVO_KERNELS=") + c.kernels };

    juce::AudioBuffer<float> out[2];
    for (const auto side : { Side::linuxBuild, Side::windowsBuild })
    {
        const auto output = scratch.folder.getChildFile (side == Side::linuxBuild ? "linux.wav" : "windows.wav");
        auto args = juce::StringArray{ "render",
                                       bundleOf (side).getFullPathName(),
                                       input.getFullPathName(),
                                       output.getFullPathName(),
                                       "--block",
                                       juce::String (c.block),
                                       "--stack-shift",
                                       juce::String (c.stackShift) };
        args.addArray (settings);
        const auto run = runHost (side, args, environment);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        // Index 0 is Linux, 1 is Windows.
        out[side == Side::linuxBuild ? 0 : 1] = readWav (output);
    }

    const auto& onLinux = out[0];
    const auto& onWindows = out[1];
    ASSERT_EQ (onLinux.getNumChannels(), 2);
    ASSERT_EQ (onWindows.getNumChannels(), 2);
    ASSERT_EQ (onLinux.getNumSamples(), onWindows.getNumSamples());
    // Stops two equally silent renders from passing as a match.
    EXPECT_GT (onLinux.getRMSLevel (0, 0, onLinux.getNumSamples()), 0.05f) << "the Linux render is all but silent";

    // MinGW-w64's libm rounds exp, pow, log10, sin, cos and tan differently
    // from glibc in the last place now and then; the gains computed with them
    // differ by as much, and so do a few output samples. A Windows run that
    // took other kernels than the Linux one (the detector's fused
    // multiply-adds round otherwise) differs in several percent of them.
    constexpr float bound = 1.0e-6f; // -120 dBFS
    // At most 1% of all samples may differ at all.
    constexpr double mostDiffering = 0.01;
    int differing = 0;
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < onLinux.getNumSamples(); ++i)
        {
            const float a = onLinux.getSample (ch, i), b = onWindows.getSample (ch, i);
            // Compares bit patterns, so even +0 against -0 counts as a difference.
            if (std::memcmp (&a, &b, sizeof (float)) != 0)
            {
                ++differing;
                largest = std::max (largest, std::abs (a - b));
            }
        }
    const int total = 2 * onLinux.getNumSamples();
    // Printed for every case, passing ones included, to show how close the builds come.
    std::cout << differing << " of " << total << " samples differ, the largest by " << largest << std::endl;
    EXPECT_LE (largest, bound);
    // With a 209475-frame output, the limit is 4189 of 418950 samples.
    EXPECT_LE (differing, (int) (mostDiffering * total));
}

// nameOf gives each of the cases a readable name.
INSTANTIATE_TEST_SUITE_P (EveryRateBlockSettingAndKernel, WindowsRender, ::testing::ValuesIn (renderCases()), nameOf);

//==============================================================================
TEST_F (WindowsBundle, EditorDrawsUnderWine)
{
    // The editor needs an X display, which Xvfb supplies.
    if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
        GTEST_SKIP() << "no Xvfb for a display";
    // The settings of the Linux pictures (tools/editor-pictures); the
    // picture is kept for the README.
    const auto picture = windowsDir().getChildFile ("editor-windows.png");
    // Deleting the old picture first means a stale file from an earlier run cannot pass the
    // checks.
    picture.deleteFile();
    const auto run = runHost (Side::windowsBuild,
                              { "editor",
                                bundleOf (Side::windowsBuild).getFullPathName(),
                                picture.getFullPathName(),
                                "--set",
                                "Mode=Punch",
                                "--set",
                                "Clip Drive=3.5",
                                "--set",
                                "Threshold=-7",
                                "--set",
                                "Bass Limiting=40",
                                "--set",
                                "Bite=25",
                                "--set",
                                "Split Bass=On" },
                              {},
                              true);
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto image = juce::ImageFileFormat::loadFrom (picture);
    // Fails when the host wrote no picture or wrote one that cannot be read.
    ASSERT_TRUE (image.isValid());
    EXPECT_GE (image.getWidth(), 400);
    EXPECT_GE (image.getHeight(), 250);

    // Painted, not an empty window: many colours (text, arcs, gradients).
    std::set<juce::uint32> colours;
    // Samples every second pixel in each direction, a quarter of the image.
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    // More than 200 distinct ARGB values means the window was actually painted, not left as a flat
    // fill.
    EXPECT_GT (colours.size(), 200u);
}
} // namespace
