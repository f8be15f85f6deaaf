// The README's orvo-render examples, run: each command line of its shell
// blocks runs in a folder of its own, on short demo files named as the
// example names them, and must end with the status the README gives it (0
// unless its comment says "status N"; a "$ " transcript followed by an error
// line must print that very line). The synopsis must name every command and
// option the tool has.
#include "ToolHarness.h"

#include "tools/render/cli/OptionTable.h"

#include <regex>

namespace
{
using namespace orvo::test;

const juce::File readme{ ORVO_README };

struct Example
{
    int line = 0;
    juce::String command;       // as written, without its comment
    int status = 0;             // the exit status expected
    juce::String expectedError; // a transcript's first line of output, when it shows one
};

// gtest's own lines name the example, not its bytes.
[[maybe_unused]] void PrintTo (const Example& example, std::ostream* os)
{
    *os << "README.md:" << example.line << ": orvo-render " << example.command;
}

// "song.wav master.wav --tag album=\"Test Pressing\"": words as a shell splits them.
juce::StringArray shellWords (const juce::String& text)
{
    juce::StringArray words;
    juce::String word;
    bool inWord = false;
    juce::juce_wchar quote = 0;
    for (auto c : text)
    {
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else
                word << c;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
            inWord = true;
        }
        else if (c == ' ' || c == '\t')
        {
            if (inWord)
                words.add (word);
            word.clear();
            inWord = false;
        }
        else
        {
            word << c;
            inWord = true;
        }
    }
    if (inWord)
        words.add (word);
    return words;
}

// The text before a comment that starts outside quotes.
juce::String withoutComment (const juce::String& line, juce::String& comment)
{
    juce::juce_wchar quote = 0;
    for (int i = 0; i < line.length(); ++i)
    {
        const auto c = line[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '#' && (i == 0 || line[i - 1] == ' '))
        {
            comment = line.substring (i + 1).trim();
            return line.substring (0, i).trim();
        }
    }
    return line.trim();
}

std::vector<Example> readmeExamples()
{
    std::vector<Example> examples;
    const auto lines = juce::StringArray::fromLines (readme.loadFileAsString());
    bool inBlock = false;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.startsWith ("```"))
        {
            inBlock = ! inBlock;
            continue;
        }
        const auto transcript = line.startsWith ("$ orvo-render ");
        if (! inBlock || ! (transcript || line.startsWith ("orvo-render ")))
            continue;
        juce::String comment;
        Example e;
        e.line = i + 1;
        e.command = withoutComment (line.fromFirstOccurrenceOf ("orvo-render ", false, false), comment);
        // The synopsis: placeholders, not a command to run.
        if (e.command.containsAnyOf ("[|") || e.command.contains ("IN..."))
            continue;
        std::smatch match;
        const auto text = comment.toStdString();
        if (std::regex_search (text, match, std::regex ("status ([0-9])")))
            e.status = std::stoi (match[1]);
        if (transcript && lines[i + 1].startsWith ("orvo-render:"))
        {
            e.expectedError = lines[i + 1];
            e.status = render::usageError;
        }
        examples.push_back (e);
    }
    return examples;
}

class ReadmeExample : public ToolTest, public ::testing::WithParamInterface<Example>
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        home = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        home.setAsCurrentWorkingDirectory();
        ToolTest::TearDown();
    }

    // A short demo in the format its name asks for; mix96 at 96 kHz, "in"
    // cut short, as the README's damaged input is.
    void makeInput (const juce::String& name)
    {
        auto target = file (name);
        if (target.exists())
            return;
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        juce::StringArray args{ "--make-demo", target.getFullPathName(), "--seconds", "2" };
        if (name.contains ("96"))
            args.addArray ({ "--rate", "96000" });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        if (name == "in.wav")
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (target.loadFileAsData (bytes));
            bytes.setSize (bytes.getSize() * 6 / 10);
            ASSERT_TRUE (target.replaceWithData (bytes.getData(), bytes.getSize()));
        }
    }

    // A catalogue of two tracks, and for a ledger's commands the ledger of
    // its first batch.
    void makeCatalogue (bool withLedger)
    {
        if (! file ("catalogue.csv").exists())
        {
            makeInput ("a.wav");
            makeInput ("b.flac");
            ASSERT_TRUE (file ("catalogue.csv")
                             .replaceWithText ("input,output,target_lufs,tag:isrc\n"
                                               "a.wav,masters/a.flac,-14,GBAYE2600001\n"
                                               "b.flac,masters/b.flac,-16,\n"));
        }
        if (withLedger && ! file ("ledgers").exists())
        {
            const auto run = runTool ({ "batch", "--manifest", "catalogue.csv", "--ledger", "ledgers/" });
            ASSERT_EQ (run.exitCode, 0) << run.err;
        }
    }

    // The words of the example with its inputs made and its globs expanded.
    juce::StringArray prepare (const juce::StringArray& words)
    {
        if (words.contains ("catalogue.csv") || words.contains ("ledgers/"))
            makeCatalogue (words[0] == "ledger");
        static const juce::StringArray inputs{ "song.wav", "song.flac", "mix.wav", "mix.flac", "mix96.wav",
                                               "loud.wav", "quiet.wav", "in.wav",  "01.wav",   "02.wav",
                                               "03.wav",   "03.flac",   "a.wav",   "b.flac" };
        juce::StringArray args;
        for (const auto& word : words)
        {
            if (inputs.contains (word))
                makeInput (word);
            if (word == "sessions/")
                for (const auto* name : { "sessions/a.wav", "sessions/b.wav" })
                    makeInput (name);
            if (word.containsChar ('*'))
            {
                // The shell's expansion, over a folder that holds a few such files.
                const auto pattern = word.fromLastOccurrenceOf ("*", false, false);
                for (const auto* name : { "01", "02" })
                    makeInput (name + pattern);
                juce::StringArray matched;
                for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, word))
                    matched.add (f.getFileName());
                matched.sort (false);
                args.addArray (matched);
                continue;
            }
            args.add (word);
        }
        return args;
    }

    juce::File home;
};

juce::String nameOf (const ::testing::TestParamInfo<Example>& info)
{
    return "Line" + juce::String (info.param.line);
}
} // namespace

TEST_P (ReadmeExample, RunsAsTheReadmeSays)
{
    const auto& example = GetParam();
    SCOPED_TRACE ("README.md:" + juce::String (example.line) + ": orvo-render " + example.command);
    const auto args = prepare (shellWords (example.command));
    if (HasFatalFailure())
        return;
    const auto run = runTool (args);
    EXPECT_EQ (run.exitCode, example.status) << run.out << run.err;
    if (example.expectedError.isNotEmpty())
    {
        EXPECT_EQ (juce::StringArray::fromLines (run.err)[0], example.expectedError) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P (Readme,
                          ReadmeExample,
                          ::testing::ValuesIn (readmeExamples()),
                          [] (const auto& param) { return nameOf (param).toStdString(); });

// Enough examples were found for the test to mean something.
TEST (ReadmeExamples, AreFound)
{
    const auto examples = readmeExamples();
    EXPECT_GT (examples.size(), 30u);
    EXPECT_TRUE (std::any_of (examples.begin(), examples.end(), [] (const Example& e) { return e.status != 0; }));
}

// The synopsis names every command and every option the tool takes.
TEST (ReadmeSynopsis, NamesEveryCommandAndOption)
{
    const auto text = readme.loadFileAsString();
    const auto end = text.indexOf ("orvo-render --help | --version");
    ASSERT_GT (end, 0);
    const auto start = text.substring (0, end).lastIndexOf ("```");
    const auto synopsis = text.substring (start, end + 40);
    for (const auto& row : render::optionTable())
        EXPECT_TRUE (synopsis.contains (row.name + " ") || synopsis.contains (row.name + "]")
                     || synopsis.contains (row.name + "\n") || synopsis.contains (row.name + "|"))
            << row.name;
    for (const auto& usage :
         juce::StringArray::fromLines (render::helpText().upToFirstOccurrenceOf ("\n\n", false, false)))
        if (usage.startsWith ("  orvo-render "))
        {
            const auto command =
                usage.fromFirstOccurrenceOf ("orvo-render ", false, false).upToFirstOccurrenceOf (" ", false, false);
            EXPECT_TRUE (synopsis.contains ("orvo-render " + command)) << command;
        }
}
