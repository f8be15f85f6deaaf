// Bytes from outside the tool that are not what they seem: names, tags and
// variables that are not UTF-8, names that hold terminal escapes. Each runs
// the built orvo-render as a process, with its arguments as raw bytes; the
// sanitizer build runs these too.

#include "ToolHarness.h"

#include "family/OutsideText.h"
#include "support/HostPrograms.h"
#include "support/Signals.h"

#include <FLAC/metadata.h>
#include <sndfile.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;
constexpr auto toolTimeout = std::chrono::seconds (120);

std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

const std::string stray80 = repeated ("\x80", 40);         // continuation bytes with no lead
const std::string overlongNul = repeated ("\xc0\x80", 10); // NUL in two bytes, never valid
const std::string cutShort = "\xe2\x82";                   // a three-byte sequence missing its last
const std::string escapes = "evil\x1b]0;pwned\x07\x1b[2J\x1b[H";

struct ToolEnd
{
    int status = -1;    // the exit status, 128 + signal when one ended it, -1 on a hang
    std::string output; // standard output and error, as bytes
};

class HostileBytes : public ToolTest
{
protected:
    void TearDown() override
    {
        // JUCE's folder walk would trip over these names: they go first, by their bytes.
        for (const auto& name : rawNames)
            if (::unlink (name.c_str()) != 0)
                ::rmdir (name.c_str());
        ToolTest::TearDown();
    }

    std::string raw (const std::string& name) const { return folder.getFullPathName().toStdString() + "/" + name; }

    // A short stereo tone, as a 24-bit WAV under a name given as bytes.
    void writeToneAt (const std::string& name,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                      const std::map<int, std::string>& strings = {})
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = (int) rate;
        info.format = format;
        auto* handle = sf_open (raw (name).c_str(), SFM_WRITE, &info);
        ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);
        for (const auto& [id, value] : strings)
            ASSERT_EQ (sf_set_string (handle, id, value.c_str()), 0);
        const auto tone = sine (440.0, rate, (int) (rate / 2), 0.25f);
        std::vector<float> frames;
        for (auto s : tone)
            frames.insert (frames.end(), { s, s });
        sf_writef_float (handle, frames.data(), (sf_count_t) tone.size());
        sf_close (handle);
        if (! family::isUtf8 (name.c_str()))
            rawNames.push_back (raw (name));
    }

    // Vorbis comments as bytes, added to a FLAC libsndfile wrote. libFLAC
    // takes only UTF-8, so each goes in as a placeholder of its length that
    // is then overwritten in the file (a metadata block has no checksum).
    void addVorbisComments (const std::string& name, const std::vector<std::string>& comments)
    {
        auto* chain = FLAC__metadata_chain_new();
        ASSERT_TRUE (FLAC__metadata_chain_read (chain, raw (name).c_str()));
        auto* block = FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT);
        std::vector<std::string> placeholders;
        for (const auto& comment : comments)
        {
            const auto equals = comment.find ('=');
            placeholders.push_back (comment.substr (0, equals + 1) + std::string (comment.size() - equals - 1, 'Q'));
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = (FLAC__uint32) placeholders.back().size();
            entry.entry = (FLAC__byte*) placeholders.back().data();
            ASSERT_TRUE (FLAC__metadata_object_vorbiscomment_append_comment (block, entry, true));
        }
        auto* iterator = FLAC__metadata_iterator_new();
        FLAC__metadata_iterator_init (iterator, chain);
        while (FLAC__metadata_iterator_next (iterator))
        {
        }
        ASSERT_TRUE (FLAC__metadata_iterator_insert_block_after (iterator, block));
        ASSERT_TRUE (FLAC__metadata_chain_write (chain, true, false));
        FLAC__metadata_iterator_delete (iterator);
        FLAC__metadata_chain_delete (chain);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (name).loadFileAsData (bytes));
        std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
        for (size_t i = 0; i < comments.size(); ++i)
        {
            const auto at = text.find (placeholders[i]);
            ASSERT_NE (at, std::string::npos);
            text.replace (at, comments[i].size(), comments[i]);
        }
        ASSERT_TRUE (file (name).replaceWithData (text.data(), text.size()));
    }

    ToolEnd runRaw (std::vector<std::string> args, const std::map<std::string, std::string>& environment = {})
    {
        args.insert (args.begin(), toolBinary.getFullPathName().toStdString());
        const auto log = file ("tool.log");
        ChildProcess tool (args, environment, log);
        ToolEnd end;
        end.status = tool.waitForExit (toolTimeout);
        juce::MemoryBlock bytes;
        log.loadFileAsData (bytes);
        end.output.assign (static_cast<const char*> (bytes.getData()), bytes.getSize());
        return end;
    }

    std::vector<std::string> rawNames;
};

juce::String shown (const std::string& bytes)
{
    return family::textFromBytes (bytes).substring (0, 2000);
}

// The title libsndfile reads back from a master, as bytes.
std::string titleOf (const juce::File& master)
{
    SF_INFO info{};
    auto* handle = sf_open (master.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        return "<unreadable>";
    const auto* title = sf_get_string (handle, SF_STR_TITLE);
    std::string text = title != nullptr ? title : "<none>";
    sf_close (handle);
    return text;
}

const std::string replacement = "\xef\xbf\xbd";

// The text helper itself, against sequences whose verdict the Unicode
// standard's table of well-formed UTF-8 gives.
TEST (OutsideText, KeepsWellFormedUtf8AndReplacesEachStrayByte)
{
    struct Case
    {
        std::string bytes, text;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5" },
        { "a\x80z", "a" + replacement + "z" },
        { "\xc0\x80", replacement + replacement },            // overlong NUL
        { "\xe0\x80\xaf", repeated (replacement, 3) },        // overlong '/'
        { "\xed\xa0\x80", repeated (replacement, 3) },        // a surrogate
        { "\xf4\x90\x80\x80", repeated (replacement, 4) },    // above U+10FFFF
        { "x\xe2\x82", "x" + replacement + replacement },     // cut short at the end
        { "\xe2\x82x", replacement + replacement + "x" },     // cut short before text
        { std::string ("a\0b", 3), "a" + replacement + "b" }, // a NUL inside a tag
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (shown (c.bytes));
        const auto text = family::textFromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (std::string (text.toRawUTF8()), c.text);
        EXPECT_EQ (family::isUtf8 (c.bytes.data(), c.bytes.size()), c.bytes == c.text);
    }
    EXPECT_EQ (family::withControlsEscaped (juce::String (escapes.c_str()) + "\n"),
               "evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[H\n");
    EXPECT_EQ (family::withControlsEscaped (juce::String::fromUTF8 ("a\xc2\x9b"
                                                                    "b")),
               "a\\x9bb")
        << "C1 CSI too";
}

// Names and values on the command line and in the environment. None may end
// the tool; each either works or is refused with a clear message.
struct ArgumentCase
{
    const char* name;
    std::vector<std::string> args; // "IN", "OUT": the folder's in.wav and out.wav
    std::map<std::string, std::string> environment;
    int status;
    const char* says;       // in the tool's output
    std::string title = {}; // the master's title, as bytes, when one is expected
};

void PrintTo (const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileArguments : public HostileBytes, public ::testing::WithParamInterface<ArgumentCase>
{
};

TEST_P (HostileArguments, AreRefusedOrTakenAsText)
{
    writeToneAt ("in.wav");
    writeToneAt ("x" + stray80 + ".wav");
    std::vector<std::string> args;
    for (const auto& arg : GetParam().args)
        args.push_back (arg == "IN"        ? raw ("in.wav")
                        : arg == "OUT"     ? raw ("out.wav")
                        : arg == "BAD_IN"  ? raw ("x" + stray80 + ".wav")
                        : arg == "BAD_OUT" ? raw ("y" + stray80 + ".wav")
                                           : arg);

    const auto end = runRaw (args, GetParam().environment);
    EXPECT_EQ (end.status, GetParam().status) << shown (end.output);
    EXPECT_TRUE (juce::String (family::textFromBytes (end.output)).contains (GetParam().says)) << shown (end.output);
    EXPECT_TRUE (family::isUtf8 (end.output.c_str())) << "what the tool prints is text";
    if (! GetParam().title.empty())
    {
        EXPECT_EQ (titleOf (file ("out.wav")), GetParam().title);
    }
    EXPECT_EQ (::access (raw ("y" + stray80 + ".wav").c_str(), F_OK), -1) << "no master under a name refused";
}

INSTANTIATE_TEST_SUITE_P (
    Names,
    HostileArguments,
    ::testing::Values (
        ArgumentCase{
            "InputNamedInLatin1Bytes", { "BAD_IN", "OUT" }, {}, 2, "has bytes in its name that are not UTF-8 text" },
        ArgumentCase{
            "OutputNamedInStrayBytes", { "IN", "BAD_OUT" }, {}, 2, "has bytes in its name that are not UTF-8 text" },
        ArgumentCase{ "TagOfStrayBytes",
                      { "IN", "OUT", "--tag", "title=" + stray80 },
                      {},
                      0,
                      "Output",
                      repeated (replacement, 40) },
        ArgumentCase{ "TagOfOverlongNuls",
                      { "IN", "OUT", "--tag", "title=a" + overlongNul + cutShort },
                      {},
                      0,
                      "Output",
                      "a" + repeated (replacement, 22) },
        ArgumentCase{ "EnvironmentOfStrayBytes",
                      { "IN", "OUT" },
                      { { "USER", stray80 }, { "LANG", "en_US." + overlongNul }, { "ORVO_ANY", cutShort } },
                      0,
                      "Output" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Tags read from an input as bytes: Vorbis comments, WAV INFO, AIFF NAME and
// ANNO. 8 of 12 such FLACs ended the tool before.
struct TagFileCase
{
    const char* name;
    const char* file;
    int format;
    std::map<int, std::string> strings; // written by libsndfile
    std::vector<std::string> vorbis;    // added as raw Vorbis comments
    std::string title;                  // the master's, as bytes
};

void PrintTo (const TagFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileTags : public HostileBytes, public ::testing::WithParamInterface<TagFileCase>
{
};

TEST_P (HostileTags, BecomeTextWithReplacementCharacters)
{
    const auto& c = GetParam();
    writeToneAt (c.file, c.format, c.strings);
    if (! c.vorbis.empty())
        addVorbisComments (c.file, c.vorbis);

    const auto end = runRaw ({ raw (c.file), raw ("out.wav") });
    ASSERT_EQ (end.status, 0) << shown (end.output);
    EXPECT_EQ (titleOf (file ("out.wav")), c.title);
}

constexpr int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
constexpr int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
constexpr int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;

INSTANTIATE_TEST_SUITE_P (
    InFiles,
    HostileTags,
    ::testing::Values (
        TagFileCase{ "FlacTitleOfStrayBytes", "in.flac", flac, {}, { "TITLE=" + stray80 }, repeated (replacement, 40) },
        TagFileCase{ "FlacCommentOfOverlongNuls", "in.flac", flac, {}, { "TITLE=ok", "COMMENT=" + overlongNul }, "ok" },
        TagFileCase{
            "FlacTitleCutShort", "in.flac", flac, {}, { "TITLE=x" + cutShort }, "x" + replacement + replacement },
        TagFileCase{
            "WavInfoOfStrayBytes", "in.wav", wav, { { SF_STR_TITLE, stray80 } }, {}, repeated (replacement, 40) },
        TagFileCase{ "WavCommentOfOverlongNuls",
                     "in.wav",
                     wav,
                     { { SF_STR_TITLE, "ok" }, { SF_STR_COMMENT, overlongNul } },
                     {},
                     "ok" },
        TagFileCase{
            "AiffNameOfStrayBytes", "in.aiff", aiff, { { SF_STR_TITLE, stray80 } }, {}, repeated (replacement, 40) },
        TagFileCase{ "AiffAnnotationOfOverlongNuls",
                     "in.aiff",
                     aiff,
                     { { SF_STR_TITLE, "ok" }, { SF_STR_COMMENT, overlongNul } },
                     {},
                     "ok" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// One name that is not UTF-8 in a folder ended the whole batch, so that none
// of the other files was rendered. It is named and left out; the others are
// rendered, and the batch is no success.
TEST_F (HostileBytes, BatchLeavesOutNamesThatAreNotTextAndRendersTheRest)
{
    ASSERT_TRUE (file ("in").createDirectory());
    writeToneAt ("in/a.wav");
    writeToneAt ("in/b" + stray80 + ".wav");
    ASSERT_EQ (::mkdir (raw ("in/d" + stray80).c_str(), 0755), 0);
    writeToneAt ("in/d" + stray80 + "/e.wav");
    rawNames.push_back (raw ("in/d" + stray80));
    writeToneAt ("in/c.wav");

    const auto end = runRaw ({ "batch", raw ("out"), raw ("in") });
    EXPECT_EQ (end.status, 1) << shown (end.output);
    EXPECT_TRUE (file ("out/a.wav").existsAsFile()) << shown (end.output);
    EXPECT_TRUE (file ("out/c.wav").existsAsFile()) << shown (end.output);
    const auto said = family::textFromBytes (end.output);
    EXPECT_TRUE (
        said.contains ("left out " + file ("in").getFullPathName() + "/b" + juce::String::charToString (0xfffd)))
        << said;
    EXPECT_TRUE (said.contains ("/d" + juce::String::charToString (0xfffd))) << said;
    EXPECT_TRUE (said.contains ("not UTF-8")) << said;
}

// A file named to retitle and clear the terminal: the report, the batch's
// table and an error name it with its control characters shown, never sent.
TEST_F (HostileBytes, EscapesInANameNeverReachTheTerminal)
{
    writeToneAt (escapes + ".wav");
    ASSERT_TRUE (file ("b").createDirectory());
    writeToneAt ("b/" + escapes + ".wav");
    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        { "render", { raw (escapes + ".wav"), raw ("out.wav") } },
        { "error", { raw (escapes + "-missing.wav"), raw ("out2.wav") } },
        { "batch", { "batch", raw ("bout"), raw ("b") } },
        { "analyze", { "analyze", raw (escapes + ".wav") } },
    };
    for (const auto& [what, args] : runs)
    {
        SCOPED_TRACE (what);
        const auto end = runRaw (args);
        EXPECT_GE (end.status, 0);
        EXPECT_LT (end.status, 128) << shown (end.output);
        EXPECT_EQ (end.output.find_first_of ("\x1b\x07"), std::string::npos) << shown (end.output);
        EXPECT_NE (end.output.find ("evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[H"), std::string::npos) << shown (end.output);
    }
}

// The JSON of render, analyze and batch, read by an independent parser
// (Python's): a BEL in a name was written as "\a", which none accepts.
TEST_F (HostileBytes, JsonWithControlCharactersInANameParses)
{
    const auto python = findProgram ("python3");
    if (python.empty())
        GTEST_SKIP() << "python3 is not installed; the JSON is checked with its parser";
    writeToneAt (escapes + ".wav");
    ASSERT_TRUE (file ("b").createDirectory());
    writeToneAt ("b/" + escapes + ".wav");
    const std::vector<std::pair<const char*, std::vector<std::string>>> runs = {
        { "render", { raw (escapes + ".wav"), raw ("out.wav"), "--json", raw ("render.json") } },
        { "analyze", { "analyze", raw (escapes + ".wav"), "--json", raw ("analyze.json") } },
        { "batch", { "batch", raw ("bout"), raw ("b"), "--json", raw ("batch.json") } },
    };
    // Exits 0 when the file parses and some string in it ends with the name.
    const std::string check = "import json, sys\n"
                              "def strings(v):\n"
                              "    if isinstance(v, str): yield v\n"
                              "    elif isinstance(v, dict):\n"
                              "        for k, x in v.items(): yield k; yield from strings(x)\n"
                              "    elif isinstance(v, list):\n"
                              "        for x in v: yield from strings(x)\n"
                              "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                              "sys.exit(0 if any(s.endswith(sys.argv[2]) for s in strings(d)) else 3)\n";
    for (const auto& [what, args] : runs)
    {
        SCOPED_TRACE (what);
        const auto end = runRaw (args);
        ASSERT_EQ (end.status, 0) << shown (end.output);
        ChildProcess parse ({ python, "-c", check, args.back(), escapes + ".wav" }, {}, file ("python.log"));
        EXPECT_EQ (parse.waitForExit (std::chrono::seconds (60)), 0)
            << file ("python.log").loadFileAsString() << file (juce::String (what) + ".json").loadFileAsString();
    }
}
} // namespace
