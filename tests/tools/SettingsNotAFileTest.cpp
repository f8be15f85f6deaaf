#include "ToolHarness.h"

#include "support/HostPrograms.h"
#include "support/Signals.h"

#include <chrono>
#include <sys/stat.h>

namespace
{
using namespace orvo::test;

// The plug-in's settings shared with the maker's others, as a named pipe,
// hung orvo-render at the plug-in's load; as a link to /dev/zero it read
// 2.7 GB in 20 s. Either is passed over and the render goes on with the
// defaults.
struct NotAFile
{
    const char* name;
    bool (*make) (const juce::File& at);
};

void PrintTo (const NotAFile& c, std::ostream* os)
{
    *os << c.name;
}

class PluginSettingsNotAFile : public ToolTest, public ::testing::WithParamInterface<NotAFile>
{
};

TEST_P (PluginSettingsNotAFile, LeavesTheRenderToItsDefaults)
{
    const auto home = file ("home");
    const auto settings = home.getChildFile ("Arvelle/Plugins.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (GetParam().make (settings));
    const auto tone = sine (440.0, 48000.0, 24000, 0.25f);
    writeWav ("in.wav", { tone, tone }, 48000.0);

    ChildProcess tool ({ toolBinary.getFullPathName().toStdString(),
                         path ("in.wav").toStdString(),
                         path ("out.wav").toStdString(),
                         "--plugin",
                         testBundle.getFullPathName().toStdString() },
                       { { "HOME", home.getFullPathName().toStdString() } },
                       file ("tool.log"));
    // A bound that catches the hang, not a measure of speed.
    EXPECT_EQ (tool.waitForExit (std::chrono::seconds (120)), 0) << tool.output();
    EXPECT_TRUE (file ("out.wav").existsAsFile());
    struct stat info
    {
    };
    ASSERT_EQ (::stat (settings.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_FALSE (S_ISREG (info.st_mode)) << "left as it was";
}

INSTANTIATE_TEST_SUITE_P (
    Tool,
    PluginSettingsNotAFile,
    ::testing::Values (NotAFile{ "NamedPipe",
                                 [] (const juce::File& at)
                                 { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; } },
                       NotAFile{ "LinkToDevZero",
                                 [] (const juce::File& at)
                                 { return juce::File ("/dev/zero").createSymbolicLink (at, true); } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
