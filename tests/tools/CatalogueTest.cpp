/*
 * Checks the render tool's catalogue features end to end: reading manifests in CSV and JSON Lines,
 * splitting tracks into shards (including from array-task environment variables), appending to and
 * reading ledgers from many processes at once, and batch reruns that skip unchanged tracks. The
 * Catalogue fixture builds on ToolTest. writeTrack makes input WAVs, and manifestOf writes raw
 * manifest bytes and parses them. batch adds the subcommand and plugin path, and recordsByOutput
 * counts ledger records per output file name. Within each batch test the order matters: tracks and
 * manifest are written first, then runs, then changes on disk, then a rerun that compares against
 * the ledger.
 */
#include "ToolHarness.h"

#include "support/Signals.h"
#include "tools/render/catalog/Ledger.h"
#include "tools/render/catalog/Shard.h"
#include "tools/render/cli/Manifest.h"

#include <cstring>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace orvo::test;

// Sample rate of every written track; writeTrack multiplies seconds by it, so a 1.0 s track is
// 44100 samples.
constexpr double rate = 44100.0;

class Catalogue : public ToolTest
{
protected:
    void writeTrack (const juce::String& name, double seconds, float peak, std::uint32_t seed)
    {
        // Creates the folder part of names such as in/t1.wav before writing; a failure here is
        // fatal and returns from the helper before any WAV is written.
        ASSERT_TRUE (file (name).getParentDirectory().createDirectory());
        // One channel of music-like signal at the given peak; the seed varies the content, which
        // is how the rerun test changes t1's input (seed 99, peak 0.5).
        writeWav (name, { musicLike (rate, (int) (seconds * rate), peak, seed) }, rate);
    }

    // The manifest's bytes as written, not as a juce::String would encode them.
    render::Manifest manifestOf (const juce::String& name, const char* text)
    {
        // replaceWithData writes the bytes exactly, so the byte-order mark and CRLF endings reach
        // the parser untouched; strlen means the text must hold no NUL byte.
        EXPECT_TRUE (file (name).replaceWithData (text, std::strlen (text)));
        return render::readManifest (file (name));
    }

    // args is a copy, so inserting "batch" in front and appending --plugin with the test bundle
    // leaves the caller's array alone.
    ToolRun batch (juce::StringArray args)
    {
        args.insert (0, "batch");
        args.addArray ({ "--plugin", testBundle.getFullPathName() });
        return runTool (args);
    }

    // Ledger lines of every record, by output name.
    std::map<juce::String, int> recordsByOutput (const juce::String& ledger)
    {
        std::map<juce::String, int> counts;
        juce::StringArray lines;
        lines.addLines (file (ledger).loadFileAsString());
        // Lines parseLedgerLine rejects are skipped, so a cut-off line adds nothing; keys are bare
        // file names, so out/sub/t4.wav counts as t4.wav.
        for (const auto& line : lines)
            if (const auto r = render::parseLedgerLine (line))
                ++counts[juce::File (r->output).getFileName()];
        return counts;
    }
};
} // namespace

// A manifest's rows as CSV (quoted fields with commas, quotes and line breaks,
// a byte-order mark, CRLF) and JSON Lines: every row that can run runs with its
// own options, and one that cannot says which line it is and why.
TEST_F (Catalogue, ManifestRowsCarryTheirOptionsAndBadRowsTheirLine)
{
    const auto csv = manifestOf ("m.csv",
                                 "\xef\xbb\xbfinput,output,target_lufs,tag:title,closest\r\n"
                                 "a.wav,out/a.flac,-14,\"One, \"\"two\"\"\nthree\",yes\r\n"
                                 "b.wav,out/b.wav,,,no\r\n"
                                 "c.wav,out/c.wav,-200,,\r\n"
                                 "d.wav,out/d.wav\r\n"
                                 ",out/e.wav,-14,,\r\n"
                                 "f.wav,out/f.wav,-14,,maybe\r\n");
    // Bad rows do not spoil the file: the whole-manifest error stays empty and each bad row
    // carries its own error.
    ASSERT_TRUE (csv.error.isEmpty()) << csv.error;
    ASSERT_EQ (csv.rows.size(), 6u);
    EXPECT_EQ (csv.rows[0].line, 2);
    EXPECT_EQ (csv.rows[0].input, file ("a.wav"));
    EXPECT_EQ (csv.rows[0].output, file ("out/a.flac"));
    // target_lufs becomes --target-lufs with its value, tag:title becomes --tag title=... with the
    // doubled quotes undone and the line break kept, and closest=yes becomes the bare flag
    // --closest.
    EXPECT_EQ (csv.rows[0].arguments,
               juce::StringArray ({ "--target-lufs", "-14", "--tag", "title=One, \"two\"\nthree", "--closest" }));
    EXPECT_TRUE (csv.rows[1].error.isEmpty()) << csv.rows[1].error;
    // Empty cells add no options, and closest=no adds none either while leaving the row valid.
    EXPECT_TRUE (csv.rows[1].arguments.isEmpty());
    // Row index paired with the start of its error: -200 fails the --target-lufs check, d has only
    // 2 of 5 fields, e has an empty input, and f's "maybe" is neither true nor false.
    const std::pair<int, const char*> refused[] = { { 2, "line 5: --target-lufs" },
                                                    { 3, "line 6: 2 fields" },
                                                    { 4, "line 7: the row has no input" },
                                                    { 5, "line 8: the column \"closest\" takes true or false" } };
    for (const auto& [row, words] : refused)
        EXPECT_TRUE (csv.rows[(size_t) row].error.startsWith (words)) << csv.rows[(size_t) row].error;

    const auto jsonl = manifestOf ("m.jsonl",
                                   "{\"input\": \"a.wav\", \"output\": \"/abs/a.wav\", \"max_true_peak\": -1, "
                                   "\"closest\": true, \"set:threshold\": \"-6\"}\n"
                                   "\n"
                                   "not json\n"
                                   "{\"input\": \"b.wav\", \"output\": \"b2.wav\", \"jobs\": 4}\n");
    ASSERT_TRUE (jsonl.error.isEmpty()) << jsonl.error;
    ASSERT_EQ (jsonl.rows.size(), 3u);
    // An absolute output is kept as given rather than resolved against the manifest's folder.
    EXPECT_EQ (jsonl.rows[0].output, juce::File ("/abs/a.wav"));
    EXPECT_EQ (jsonl.rows[0].arguments,
               juce::StringArray ({ "--max-true-peak", "-1", "--closest", "--set", "threshold=-6" }));
    EXPECT_TRUE (jsonl.rows[1].error.startsWith ("line 3: not a JSON object")) << jsonl.rows[1].error;
    EXPECT_TRUE (jsonl.rows[2].error.startsWith ("line 4: the column \"jobs\"")) << jsonl.rows[2].error;

    // A manifest as a whole is refused only when no row could mean anything.
    for (const auto* text :
         { "", "in,out\na,b\n", "input,output,colour\na,b,red\n", "input,output,input\n", "input,output\n\"a,b\n" })
    {
        const auto m = manifestOf ("bad.csv", text);
        // Texts in turn: empty, a header without input and output, an unknown column, a repeated
        // column, an unclosed quote; refusal may come as a file error or as a single row that
        // carries one.
        const auto refusedWhole = m.error.isNotEmpty() || (m.rows.size() == 1 && m.rows[0].error.isNotEmpty());
        EXPECT_TRUE (refusedWhole) << text;
    }
}

// Every track lands in exactly one shard, the same one every time; the
// shards share the work out fairly; a Slurm array task is the shard its index says.
TEST_F (Catalogue, ShardsSplitTheTracksOnceAndStably)
{
    // 7000 tracks over 7 shards is 1000 each; the tolerance of 10% allows 900 to 1100.
    constexpr int shards = 7, tracks = 7000;
    std::vector<int> perShard (shards, 0);
    for (int t = 0; t < tracks; ++t)
    {
        // Keys look like real paths, 20 tracks per disc, so near-identical strings must still
        // spread evenly.
        const auto key = "masters/disc " + juce::String (t / 20) + "/track " + juce::String (t) + ".flac";
        int owners = 0;
        // Shard indices run from 1 to the count, hence perShard[k - 1].
        for (int k = 1; k <= shards; ++k)
            if (render::Shard{ k, shards }.takes (key))
            {
                ++owners;
                ++perShard[(size_t) k - 1];
                // Asking again with a fresh Shard must give the same answer for the same key.
                EXPECT_TRUE ((render::Shard{ k, shards }.takes (key)));
            }
        ASSERT_EQ (owners, 1) << key;
    }
    for (const auto n : perShard)
        EXPECT_NEAR (n, tracks / shards, 0.1 * tracks / shards);

    struct Case
    {
        std::map<std::string, const char*> environment;
        // The expected describe() text, such as "1/4".
        const char* shard; // nullptr: none; "error": refused
    };
    // With step 2 from min 1, task IDs are 1, 3, 5, 7, so ID 7 is (7 - 1) / 2 + 1 = 4 of 4; ID 9
    // from min 1 with count 4 and no step is past the end; a zero-based array maps ID 0 to shard
    // 1.
    const Case cases[] = {
        { {}, nullptr },
        { { { "SLURM_ARRAY_TASK_ID", "1" }, { "SLURM_ARRAY_TASK_MIN", "1" }, { "SLURM_ARRAY_TASK_COUNT", "4" } },
          "1/4" },
        { { { "SLURM_ARRAY_TASK_ID", "0" }, { "SLURM_ARRAY_TASK_MIN", "0" }, { "SLURM_ARRAY_TASK_COUNT", "4" } },
          "1/4" },
        { { { "SLURM_ARRAY_TASK_ID", "7" },
            { "SLURM_ARRAY_TASK_MIN", "1" },
            { "SLURM_ARRAY_TASK_STEP", "2" },
            { "SLURM_ARRAY_TASK_COUNT", "4" } },
          "4/4" },
        { { { "SLURM_ARRAY_TASK_ID", "9" }, { "SLURM_ARRAY_TASK_MIN", "1" }, { "SLURM_ARRAY_TASK_COUNT", "4" } },
          "error" },
        { { { "SLURM_ARRAY_TASK_ID", "x" }, { "SLURM_ARRAY_TASK_COUNT", "4" } }, "error" },
        { { { "SLURM_ARRAY_TASK_ID", "2" } }, "error" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // The lambda stands in for the environment, returning nullptr for any name the case does
        // not set.
        const auto shard = render::shardOfArrayTask (
            [&] (const char* name)
            {
                const auto found = c.environment.find (name);
                return found != c.environment.end() ? found->second : nullptr;
            },
            error);
        const juce::String expected = c.shard == nullptr ? "" : c.shard;
        // Folds the outcome into one string: the described shard, "error" when error text was set,
        // or empty when neither.
        EXPECT_EQ (shard ? shard->describe() : error.isNotEmpty() ? juce::String ("error") : juce::String(), expected);
    }
    // Refused: index 0 or above the count, count 0, non-numbers, no slash, a third part, a
    // negative index.
    for (const auto* bad : { "0/4", "5/4", "1/0", "a/b", "3", "1/4/2", "-1/4" })
    {
        juce::String error;
        EXPECT_FALSE (render::parseShard (bad, error)) << bad;
    }
}

// Lines appended by many processes at once stay whole, every control
// character in a name is escaped as JSON requires, and a line cut short by a
// kill is left out, counted, and does not hide the records before it.
TEST_F (Catalogue, LedgerLinesStayWholeAcrossProcesses)
{
    // 8 processes of 150 lines make 1200 records, each carrying a 3000-character tag so that lines
    // are long.
    constexpr int processes = 8, linesEach = 150;
    const auto ledger = file ("ledger.jsonl");
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p)
    {
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);
        // The child appends its lines and leaves through _exit, so the forked copy runs no test
        // teardown or exit handlers; exit code 1 reports a failed append to the parent.
        if (pid == 0)
        {
            for (int i = 0; i < linesEach; ++i)
            {
                render::LedgerRecord r;
                // The input holds BEL, ESC and a line break, all of which JSON requires escaped;
                // an unescaped break would split the record across lines.
                r.input = "/in/\x07\x1b[2J" + juce::String (p) + "\n" + juce::String (i) + ".wav";
                r.output = "/out/" + juce::String (p) + "-" + juce::String (i) + ".flac";
                r.verdict = "done";
                r.settings = { "--tag", "title=" + juce::String::repeatedString ("x", 3000) };
                juce::String error;
                if (! render::appendToLedger (ledger, r, error))
                    ::_exit (1);
            }
            ::_exit (0);
        }
        children.push_back (pid);
    }
    for (const auto pid : children)
    {
        int status = 0;
        ::waitpid (pid, &status, 0);
        // A child killed by a signal or exiting non-zero fails here.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }
    const auto text = ledger.loadFileAsString();
    EXPECT_FALSE (text.containsChar ((juce::juce_wchar) 0x07));
    EXPECT_TRUE (text.contains ("\\u0007\\u001b[2J"));

    // Imitates a kill mid-write: a record with no closing brace or newline after the whole lines.
    ASSERT_TRUE (ledger.appendText ("{\"input\":\"/in/cut.wav\",\"output\":\"/out/cut"));
    render::LedgerContents contents;
    juce::String error;
    ASSERT_TRUE (render::readLedgers ({ ledger }, contents, error)) << error;
    EXPECT_EQ (contents.records, processes * linesEach);
    EXPECT_EQ (contents.latest.size(), (size_t) (processes * linesEach));
    // Every output is distinct, so 1200 records give 1200 latest entries, and the cut line alone
    // is unreadable.
    EXPECT_EQ (contents.unreadable, 1);
    // Reading undoes the escapes, so the control characters come back in the input.
    EXPECT_TRUE (contents.latest.begin()->second.input.startsWith ("/in/\x07\x1b[2J"));
}

// A batch with a ledger masters each track once: run again, it skips every
// track whose input, settings and master are as the ledger says, and masters
// again exactly those whose input, settings or master changed or went.
TEST_F (Catalogue, ARerunMastersOnlyWhatChanged)
{
    // Five 1-second tracks with peaks 0.2 to 1.0 and seeds 1 to 5.
    for (int i = 1; i <= 5; ++i)
        writeTrack ("in/t" + juce::String (i) + ".wav", 1.0, 0.2f * (float) i, (std::uint32_t) i);
    const auto manifest = [&] (const char* targetOfT2)
    {
        ASSERT_TRUE (file ("catalogue.csv")
                         .replaceWithText (juce::String ("input,output,target_lufs\n") + "in/t1.wav,out/t1.wav,-16\n"
                                           + "in/t2.wav,out/t2.flac," + targetOfT2 + "\n" + "in/t3.wav,out/t3.wav,-16\n"
                                           + "in/t4.wav,out/sub/t4.wav,-16\n" + "in/t5.wav,out/t5.wav,-16\n"));
    };
    const auto run = [&] (bool overwrite)
    {
        // The ledger is given as a folder with a trailing slash; the records land in
        // ledger/ledger.jsonl inside it.
        juce::StringArray args{ "--manifest", path ("catalogue.csv"), "--ledger", path ("ledger") + "/" };
        // Only the third run passes -y, where t1, t2 and t3 are mastered again while their old
        // masters still exist.
        if (overwrite)
            args.add ("-y");
        return batch (args);
    };

    manifest ("-16");
    const auto first = run (false);
    ASSERT_EQ (first.exitCode, render::success) << first.out << first.err;
    EXPECT_EQ (recordsByOutput ("ledger/ledger.jsonl").size(), 5u);
    EXPECT_NEAR (readWithEbur128 (readWav ("out/sub/t4.wav")).integrated, -16.0, 0.1);

    const auto second = run (false);
    EXPECT_EQ (second.exitCode, render::success) << second.out << second.err;
    // Nothing changed, so all five are skipped as already done.
    EXPECT_TRUE (second.out.contains ("5 done before")) << second.out;

    // One change of each kind: an input, a track's settings, a master altered, a master gone.
    writeTrack ("in/t1.wav", 1.0, 0.5f, 99);
    manifest ("-18");
    // One extra byte makes t3's master differ from what the ledger recorded.
    ASSERT_TRUE (file ("out/t3.wav").appendText ("x"));
    ASSERT_TRUE (file ("out/sub/t4.wav").deleteFile());
    const auto third = run (true);
    EXPECT_EQ (third.exitCode, render::success) << third.out << third.err;
    // Only t5 is unchanged, so one skip.
    EXPECT_TRUE (third.out.contains ("1 done before")) << third.out;
    const auto counts = recordsByOutput ("ledger/ledger.jsonl");
    // The ledger is appended to, so each track mastered again has two records and t5 keeps its
    // one.
    const std::map<juce::String, int> expected{ { "t1.wav", 2 },
                                                { "t2.flac", 2 },
                                                { "t3.wav", 2 },
                                                { "t4.wav", 2 },
                                                { "t5.wav", 1 } };
    EXPECT_EQ (counts, expected);
    EXPECT_NEAR (readWithEbur128 (readWav ("out/t2.flac")).integrated, -18.0, 0.1);

    // The merge keeps each track's latest record; the summary counts them.
    const auto merged = runTool ({ "ledger", "merge", path ("merged.jsonl"), path ("ledger") });
    EXPECT_EQ (merged.exitCode, render::success) << merged.err;
    // Merging keeps one latest record per track, five in all.
    EXPECT_EQ (recordsByOutput ("merged.jsonl").size(), 5u);
    const auto summary = runTool ({ "ledger", "summary", path ("merged.jsonl"), "--json", path ("summary.json") });
    EXPECT_EQ (summary.exitCode, render::success) << summary.err;
    const auto json = juce::JSON::parse (file ("summary.json"));
    EXPECT_EQ ((int) json["tracks"], 5);
    EXPECT_EQ ((int) json["done"], 5);
    // Lowest is t2 at its new -18 target; the rest stay at -16.
    EXPECT_NEAR ((double) json["outputLufs"]["lowest"], -18.0, 0.1);
    EXPECT_NEAR ((double) json["outputLufs"]["highest"], -16.0, 0.1);
}

// Bad rows fail alone with their line; the others are mastered; a manifest
// and file names on the command line together are refused.
TEST_F (Catalogue, ABadRowFailsAloneWithItsLine)
{
    writeTrack ("in/good.wav", 1.0, 0.4f, 1);
    ASSERT_TRUE (file ("m.csv").replaceWithText ("input,output,target_lufs\n"
                                                 "in/good.wav,out/good.wav,-16\n"
                                                 "in/missing.wav,out/missing.wav,-16\n"
                                                 "in/good.wav,out/again.wav,loud\n"));
    const auto run = batch ({ "--manifest", path ("m.csv") });
    // One good row does not make the batch succeed; any failed row gives a failure exit.
    EXPECT_EQ (run.exitCode, render::failure);
    EXPECT_TRUE (file ("out/good.wav").existsAsFile());
    EXPECT_FALSE (file ("out/again.wav").exists());
    EXPECT_TRUE (run.out.contains ("line 3: there is no file")) << run.out;
    EXPECT_TRUE (run.out.contains ("line 4: --target-lufs")) << run.out;

    const auto both = batch ({ "--manifest", path ("m.csv"), path ("out2"), path ("in") });
    // A manifest together with positional paths is a usage error, and nothing is created at out2.
    EXPECT_EQ (both.exitCode, render::usageError) << both.err;
    EXPECT_FALSE (file ("out2").exists());
}
