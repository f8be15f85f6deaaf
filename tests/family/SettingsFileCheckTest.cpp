#include "SettingsFixture.h"

#include "family/SettingsFileCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

class SettingsFileCheckTest : public family::test::SettingsTest
{
protected:
    static void write (const std::string& text)
    {
        ASSERT_TRUE (sharedFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (sharedFile().replaceWithData (text.data(), text.size()));
    }
};
} // namespace

// What JUCE itself writes, an XML value and a plug-in state included, is read.
TEST_F (SettingsFileCheckTest, AFileAsJuceWritesItIsRead)
{
    {
        juce::PropertiesFile file (family::sharedSettingsOptions());
        file.setValue ("scale", 1.5);
        file.setValue ("audioSetup",
                       juce::parseXML ("<DEVICESETUP deviceType=\"JACK\"><MIDIINPUT name=\"a\"/></DEVICESETUP>").get());
        juce::MemoryBlock state ("VC2!\x10\0\0\0<STATE a=\"1\"/>", 22);
        file.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (file.save());
    }
    EXPECT_EQ (family::findSettingsFault (sharedFile(), { "filterState" }), "");
    EXPECT_EQ (family::openSettings (family::sharedSettingsOptions())->getDoubleValue ("scale"), 1.5);
}

// A file JUCE cannot read safely reads as empty, and the next write moves it
// aside, as it was, before a fresh file takes its place.
TEST_F (SettingsFileCheckTest, ADamagedFileReadsAsEmptyAndIsSetAsideOnWrite)
{
    const std::string state = "<PROPERTIES><VALUE name=\"filterState\" val=\"-5.AAAA\"/></PROPERTIES>";
    const std::pair<const char*, std::string> cases[] = {
        { "nested", "<PROPERTIES>" + repeated ("<a>", 300000) },
        { "a value nested",
          "<PROPERTIES><VALUE name=\"x\" val=\"" + repeated ("&lt;a&gt;", 100000) + "\"/></PROPERTIES>" },
        { "a document type",
          "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><PROPERTIES><VALUE "
          "name=\"scale\" "
          "val=\"&b;&b;&b;&b;&b;\"/></PROPERTIES>" },
        { "binary", "\xce\xfa\x00\x00 gzip or worse" },
        { "too large", "<PROPERTIES>" + repeated ("<VALUE name=\"a\" val=\"0\"/>", 50000) + "</PROPERTIES>" },
        { "another root", "<SETTINGS><VALUE name=\"scale\" val=\"2\"/></SETTINGS>" },
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        write (text);
        EXPECT_NE (family::findSettingsFault (sharedFile()), "");
        EXPECT_EQ (family::openSettings (family::sharedSettingsOptions())->getAllProperties().size(), 0);

        family::writeSetting (family::sharedSettingsOptions(), "help", false);
        EXPECT_EQ (family::openSettings (family::sharedSettingsOptions())->getValue ("help"), "0");
        juce::MemoryBlock aside;
        const auto asideFile = sharedFile().getSiblingFile (sharedFile().getFileName() + ".damaged");
        ASSERT_TRUE (asideFile.loadFileAsData (aside));
        EXPECT_TRUE (aside.matches (text.data(), text.size()));
        asideFile.deleteFile();
    }

    // A state is checked only where the caller keeps one.
    write (state);
    EXPECT_EQ (family::findSettingsFault (sharedFile()), "");
    EXPECT_NE (family::findSettingsFault (sharedFile(), { "filterState" }), "");
}

TEST_F (SettingsFileCheckTest, ASecondDamagedFileGetsANameOfItsOwn)
{
    for (const char* text : { "not XML 1", "not XML 2" })
    {
        write (text);
        EXPECT_EQ (family::setAsideIfDamaged (sharedFile()), family::SettingsFileStatus::setAside);
    }
    const auto folder = sharedFile().getParentDirectory();
    EXPECT_EQ (folder.getChildFile (sharedFile().getFileName() + ".damaged").loadFileAsString(), "not XML 1");
    EXPECT_EQ (folder.getChildFile (sharedFile().getFileName() + ".damaged-2").loadFileAsString(), "not XML 2");
    EXPECT_EQ (family::setAsideIfDamaged (sharedFile()), family::SettingsFileStatus::usable) << "none left";
}

namespace
{
// What can take a settings file's name without being one: a named pipe
// (reading it waited for a writer that never came, and the Standalone could
// no longer be ended) and a link to a device that never ends (read whole,
// it grew by 130 MB a second).
struct NotAFileCase
{
    const char* name;
    bool (*make) (const juce::File& at);
};

void PrintTo (const NotAFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsNotAFile : public family::test::SettingsTest, public ::testing::WithParamInterface<NotAFileCase>
{
};

// Runs what may hang on its own thread; a pipe left waiting is then opened
// from this side, so that a hang fails the test instead of stopping the run.
template <typename Work>
bool finishesInTime (const juce::File& at, Work work)
{
    auto done = std::async (std::launch::async, work);
    if (done.wait_for (std::chrono::seconds (10)) == std::future_status::ready)
        return true;
    const auto fd = ::open (at.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
    done.wait();
    if (fd >= 0)
        ::close (fd);
    return false;
}
} // namespace

TEST_P (SettingsNotAFile, IsNeitherReadNorWrittenAndReadsAsDefaults)
{
    const auto at = sharedFile();
    ASSERT_TRUE (at.getParentDirectory().createDirectory());
    ASSERT_TRUE (GetParam().make (at));

    juce::String fault;
    ASSERT_TRUE (finishesInTime (at, [&] { fault = family::findSettingsFault (at); })) << "reading it hangs";
    EXPECT_TRUE (fault.contains ("not a file")) << fault;

    juce::String value;
    ASSERT_TRUE (finishesInTime (
        at,
        [&] {
            value =
                family::openSettings (family::sharedSettingsOptions())->getValue (family::keys::darkMode, "<default>");
        }));
    EXPECT_EQ (value, "<default>");

    ASSERT_TRUE (finishesInTime (
        at,
        [&] { family::writeSetting (family::sharedSettingsOptions(), family::keys::darkMode, true, 100); }))
        << "writing it hangs";
    // Left where it was, still what it was: nothing is moved over it or into it.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (at.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_FALSE (S_ISREG (info.st_mode));
    EXPECT_FALSE (at.getSiblingFile (at.getFileName() + ".damaged").exists());
}

INSTANTIATE_TEST_SUITE_P (
    Settings,
    SettingsNotAFile,
    ::testing::Values (NotAFileCase{ "NamedPipe",
                                     [] (const juce::File& at)
                                     { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; } },
                       NotAFileCase{ "LinkToDevZero",
                                     [] (const juce::File& at)
                                     { return juce::File ("/dev/zero").createSymbolicLink (at, true); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
