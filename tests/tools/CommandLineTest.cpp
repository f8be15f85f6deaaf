/*
 * Checks the render tool's command line from outside, judging each run only by its exit status,
 * its standard output and error, and the files it leaves. The fixture writes a short stereo tone
 * as in.wav before every test, so each case has a real input to read. Rejected arguments must give
 * a two-line message and write nothing. Accepted forms are proved by the render they produce, and
 * help and version text are matched against the option table and the wrap function rather than
 * against fixed copies.
 */
#include "ToolHarness.h"

#include "support/Signals.h"

#include "tools/render/cli/OptionTable.h"

namespace
{
using namespace orvo::test;

// The words of a text, one space apart: the same however it is wrapped.
juce::String wordsOf (const juce::String& text)
{
    // No quote characters are given, so every space or newline splits. Runs of separators leave
    // empty tokens, which the next line drops: "a  b\n c" becomes "a b c".
    auto words = juce::StringArray::fromTokens (text, " \n", "");
    words.removeEmptyStrings();
    return words.joinIntoString (" ");
}

class CommandLine : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // 4800 frames at 48 kHz, the same tone on both channels; the trim test below asserts that
        // its output keeps exactly these 4800 frames.
        const auto tone = sine (440.0, 48000.0, 4800, 0.25f);
        writeWav ("in.wav", { tone, tone }, 48000.0);
    }
};
} // namespace

// A slip gets one line naming what is wrong (and the option meant, where one
// is close), then the pointer to --help; nothing else, nothing written.
TEST_F (CommandLine, EachSlipIsNamedOnOneLine)
{
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const auto in = path ("in.wav"), out = path ("out.wav");
    // Each args list is the whole argument vector, and each message is only a substring of the
    // error. The "--louder" message ends in "\n" so that no "did you mean" may follow it; "missing
    // OUT after IN " keeps its trailing space for the same reason.
    const Case cases[] = {
        { { in, out, "-target-lufs", "-14" }, "unknown option -target-lufs (did you mean --target-lufs?)" },
        { { in, out, "--target-luf", "-14" }, "unknown option --target-luf (did you mean --target-lufs?)" },
        { { in, out, "--targ", "-14" }, "unknown option --targ (did you mean --target-lufs?)" },
        { { in, out, "--set", "threshold", "-6" },
          "--set takes ID=VALUE, got 'threshold' (did you mean --set threshold=-6?)" },
        { { "-V" }, "unknown option -V (did you mean --version?)" },
        { { in, out, "-Y" }, "unknown option -Y (did you mean -y?)" },
        { { in, out, "--louder" }, "unknown option --louder\n" },
        { { in, out, "--closest=yes" }, "--closest takes no value, got 'yes'" },
        { { in, out, "--target-lufs" }, "--target-lufs needs a value" },
        { { in, out, "--json", "--closest" }, "--json needs a value" },
        { { in, out, "--target-lufs=-140" }, "--target-lufs takes a number of LUFS from -70 to 0" },
        { { in, out, "--jobs=0" }, "--jobs takes a whole number from 1 to 64, got '0'" },
        { { in, out, "--format=mp3" }, "--format takes wav, flac or aiff, got 'mp3'" },
        // A header holds whole Hz: 44100.5 would be written as 44101.
        { { in, out, "--rate", "44100.5" }, "--rate takes a sample rate in whole Hz from 8000 to 384000" },
        { { in, out, "--seconds", "3" }, "--seconds is not an option of render; it is for --make-demo" },
        { { "album", path ("mastered"), in, "--png-plot", path ("p.png") },
          "--png-plot is not an option of album; it is for render" },
        { { in }, "missing OUT after IN " },
        { { in, out, path ("more.wav") }, "expected IN and OUT, got 3 file names" },
        { { in, "adir.wav/" }, "OUT adir.wav/ names a folder" },
        { { "info", in }, "info takes no file names" },
        { { "--make-demo" }, "--make-demo needs a value (--make-demo FILE)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runTool (c.args);
        // Every case must be refused with the usage status and nothing on standard output, and its
        // error must begin with the tool's name and end with the pointer to --help.
        EXPECT_EQ (run.exitCode, render::usageError);
        EXPECT_TRUE (run.err.startsWith ("orvo-render: ")) << run.err;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_TRUE (run.err.endsWith ("\nsee orvo-render --help\n")) << run.err;
        // trimEnd drops the final newline, so fromLines counts no empty last line; two lines means
        // the message line plus the pointer line.
        EXPECT_EQ (juce::StringArray::fromLines (run.err.trimEnd()).size(), 2) << run.err;
        EXPECT_TRUE (run.out.isEmpty());
    }
    // None of the outputs the cases name may exist, not even the album's folder or the OUT that
    // looked like a folder.
    EXPECT_FALSE (file ("out.wav").exists());
    EXPECT_FALSE (file ("mastered").exists());
    EXPECT_FALSE (file ("adir.wav").exists());
}

// --name=value reads as --name value; -y is --overwrite; "--" lets a file
// name start with a dash.
TEST_F (CommandLine, GnuFormsAndShortFormsAreAccepted)
{
    // A file whose name starts with a dash, reachable only after "--".
    ASSERT_TRUE (file ("in.wav").copyFileTo (file ("-in.wav")));
    // A file already at OUT, so the run succeeds only if -y acts as --overwrite.
    ASSERT_TRUE (file ("out.wav").replaceWithText ("an older master"));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // "-in.wav" is relative, so the tool must run inside the test folder.
    folder.setAsCurrentWorkingDirectory();
    // "--set=threshold=-6" splits at its first '=' only: the option is --set and its value is
    // threshold=-6.
    const auto run = runTool ({ "--set=threshold=-6",
                                "--trim=-3",
                                "--block=256",
                                "--json=" + path ("report.json"),
                                "-y",
                                "--",
                                "-in.wav",
                                path ("out.wav") });
    // Restored before any ASSERT, so a failing assertion that returns early cannot leave the
    // working directory changed.
    previous.setAsCurrentWorkingDirectory();
    ASSERT_EQ (run.exitCode, render::success) << run.err;
    EXPECT_TRUE (run.out.contains ("threshold -6.0 dB")) << run.out;
    EXPECT_TRUE (run.out.contains ("blocks of 256")) << run.out;
    EXPECT_EQ (juce::JSON::parse (file ("report.json"))["output"].toString(), path ("out.wav"));

    // The trim took: 3 dB under the same render without it (the tone stays
    // clear of the ceiling either way).
    const auto reference = runTool ({ path ("in.wav"), path ("reference.wav"), "--set", "threshold=-6" });
    ASSERT_EQ (reference.exitCode, render::success) << reference.err;
    const auto trimmed = readWav ("out.wav"), plain = readWav ("reference.wav");
    ASSERT_EQ (trimmed.samples.getNumSamples(), 4800);
    // Peak magnitude of channel 0 over all 4800 frames; a -3 dB trim gives a ratio of about 0.708,
    // read back as -3 dB.
    const auto ratioDb =
        juce::Decibels::gainToDecibels (trimmed.samples.getMagnitude (0, 4800) / plain.samples.getMagnitude (0, 4800));
    EXPECT_NEAR (ratioDb, -3.0, 0.05);
}

TEST_F (CommandLine, HelpListsEveryOptionWithItsRangeAndDefaultAndTheExitStatuses)
{
    // --help wins even after a file name: success, with nothing on standard error.
    const auto run = runTool ({ path ("in.wav"), "--help" });
    ASSERT_EQ (run.exitCode, render::success);
    EXPECT_TRUE (run.err.isEmpty());
    // Wrapped to the width of the terminal: read as one run of words.

    const auto flat = wordsOf (run.out);
    for (const auto& row : render::optionTable())
    {
        SCOPED_TRACE (row.name);
        EXPECT_TRUE (flat.contains (row.name));
        // The range and the default are flattened too, so a text of several words still matches
        // when it falls across a wrapped line.
        EXPECT_TRUE (flat.contains (wordsOf (row.value.range)));
        EXPECT_TRUE (flat.contains (wordsOf (row.defaultText)));
    }
    // Matched against the raw output with their two spaces, so these lines must come out
    // unwrapped.
    for (const auto* status : { "0  done", "1  bad input", "2  bad options", "3  the loudness target" })
        EXPECT_TRUE (run.out.contains (status)) << status;
    EXPECT_TRUE (run.out.contains ("threshold    -20 to 0 dB")) << "the parameters' ranges";

    // With nothing at all: the short form, as an error.
    const auto bare = runTool ({});
    EXPECT_EQ (bare.exitCode, render::usageError);
    EXPECT_TRUE (bare.err.contains ("orvo-render album OUTDIR IN...")) << bare.err;
    EXPECT_TRUE (bare.err.endsWith ("see orvo-render --help\n"));
}

// --help fits the terminal (80 columns when it is not one), its tables
// wrapped under their second column, and every parameter gives its default.
TEST_F (CommandLine, HelpFitsItsWidthAndGivesEveryParametersDefault)
{
    const auto log = file ("help.txt");
    // The output goes to a file, not a terminal, so the tool must fall back to 80 columns; the
    // wait is capped at 60 seconds.
    const auto end = waitForToolProcess (startToolProcess ({ "--help" }, log), 60.0);
    ASSERT_EQ (end.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (log.loadFileAsString());
    // More than 40 lines, so that the width check below covers the full help.
    ASSERT_GT (lines.size(), 40);
    for (const auto& line : lines)
        EXPECT_LE (line.length(), 80) << line;

    const auto help = render::helpText();
    // At each width the wrap may only move line breaks, never add, drop or reorder words.
    for (const auto width : { 50, 72, 120 })
    {
        const auto wrapped = render::wrapToWidth (help, width);
        EXPECT_EQ (wordsOf (wrapped), wordsOf (help)) << "the same words in the same order";
        for (const auto& line : juce::StringArray::fromLines (wrapped))
            EXPECT_LE (line.length(), width) << line;
    }
    // A continuation starts under the description, not under the option.
    const auto wrapped = juce::StringArray::fromLines (render::wrapToWidth (help, 60));
    int at = 0;
    while (at < wrapped.size() && ! wrapped[at].startsWith ("  --target-lufs X "))
        ++at;
    // The --target-lufs row must exist and be followed by its continuation line.
    ASSERT_LT (at + 1, wrapped.size()) << wrapped.joinIntoString ("\n");
    const auto column = wrapped[at].indexOf ("reach X LUFS");
    ASSERT_GT (column, 0);
    // The continuation is spaces up to the description's column and text at that column: indented
    // exactly under it, not one space more or less.
    EXPECT_TRUE (wrapped[at + 1].startsWith (juce::String::repeatedString (" ", column))) << wrapped[at + 1];
    EXPECT_NE (wrapped[at + 1][column], ' ') << wrapped[at + 1];

    // The unwrapped help is used here, so each parameter sits on one line of its own.
    const auto parameters = help.fromFirstOccurrenceOf ("parameters (--set ID=VALUE):\n", false, false);
    const auto rows = juce::StringArray::fromLines (parameters.trimEnd());
    ASSERT_GT (rows.size(), 10);
    for (const auto& row : rows)
        EXPECT_TRUE (row.contains ("; default ")) << row;
    EXPECT_TRUE (parameters.contains ("mode         Clean, Punch, Loud (or 0 to 2); default Clean")) << parameters;
}

TEST_F (CommandLine, VersionNamesTheToolAndTheHostedPlugIn)
{
    const auto run = runTool ({ "--version" });
    ASSERT_EQ (run.exitCode, render::success) << run.err;
    EXPECT_TRUE (run.out.startsWith ("orvo-render " ORVO_VERSION_STRING "\n")) << run.out;
    // The second line names the hosted plug-in, its version and the path of the bundle the harness
    // supplies.
    EXPECT_TRUE (run.out.contains ("RO Dizedad " ORVO_VERSION_STRING ", VST3 bundle " + testBundle.getFullPathName()))
        << run.out;

    // A plug-in path that cannot be read still lets --version succeed; the output says so instead
    // of failing.
    const auto missing = runTool ({ "--version", "--plugin", path ("none.vst3") });
    EXPECT_EQ (missing.exitCode, render::success);
    EXPECT_TRUE (missing.out.contains ("orvo-render " ORVO_VERSION_STRING)) << missing.out;
    EXPECT_TRUE (missing.out.contains ("plug-in: none readable at " + path ("none.vst3"))) << missing.out;
}

// The nearest known option, for what users mistype.
TEST (OptionTable, NearestOptionNamesWhatWasMeant)
{
    // An empty expectation means no guess, either because two options are equally close or because
    // nothing is close. The cases cover case-insensitive matching, a long name typed with one
    // dash, dropped letters and swapped letters.
    const std::pair<const char*, const char*> cases[] = {
        { "-target-lufs", "--target-lufs" },
        { "--Target-Lufs", "--target-lufs" },
        { "--max-truepeak", "--max-true-peak" },
        { "--overwirte", "--overwrite" },
        { "--png", "" }, // two options start so: no guess
        { "-a", "--allow-truncated" },
        { "-c", "" }, // --closest or --codec-check
        { "-j", "" }, // --jobs or --json
        { "--xyzzy", "" },
    };
    for (const auto& [typed, meant] : cases)
        EXPECT_EQ (render::nearestOption (typed), juce::String (meant)) << typed;
}
