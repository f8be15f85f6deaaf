// The LV2 in Audacity 3.2 (Debian's hosts LV2 only), on a display of the
// test's own and with its own home folder, driven through mod-script-pipe:
// Audacity takes the plug-in, lists the effect, applies it to a file with
// Threshold set, and the result sounds as orvo-render's render of the same
// settings.
//
// Audacity 3.2 takes no LV2 control values with a scripted effect command
// (x42's dpl shows the same), so the settings are the effect's "current
// settings" in its settings file, written before the start that applies it.

#include "processor/PluginProcessor.h"
#include "support/HostPrograms.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

using namespace orvo::test;

namespace
{
constexpr double rate = 44100.0;
constexpr float threshold = -8.0f;
const juce::File scriptModule ("/usr/lib/audacity/modules/mod-script-pipe.so");

// Audacity's key for an LV2 effect's settings: base64 of its plug-in ID,
// with the '=' escaped as its config files do.
juce::String settingsKey()
{
    const juce::String id = "Effect_LV2_Tessaly Audio_RO Dizedad";
    return juce::Base64::toBase64 (id.toRawUTF8(), id.getNumBytesAsUTF8()).replace ("=", "\\=");
}

// Every control by its name, spaces as underscores, as Audacity keeps
// them: the defaults, Threshold set.
juce::String controlValues (bool withThreshold)
{
    OrvoAudioProcessor processor;
    juce::StringArray pairs;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const float value = withThreshold && ranged->getParameterID() == "threshold"
                                ? threshold
                                : ranged->convertFrom0to1 (ranged->getDefaultValue());
        pairs.add (ranged->getName (64).replace (" ", "_") + "=\"" + juce::String (value) + "\"");
    }
    pairs.sort (false);
    return pairs.joinIntoString (" ");
}

void writeConfig (const juce::File& home, const juce::File& temp)
{
    const auto config = home.getChildFile (".config/audacity");
    config.createDirectory();
    // The module's date must match, or Audacity asks before loading it.
    const auto moduleTime = scriptModule.getLastModificationTime().formatted ("%Y-%m-%dT%H:%M:%S");
    config.getChildFile ("audacity.cfg")
        .replaceWithText ("PrefsVersion=1.1.1r1\n[GUI]\nShowSplashScreen=0\n[Module]\nmod-script-pipe=1\n"
                          "[ModulePath]\nmod-script-pipe="
                          + scriptModule.getFullPathName() + "\n[ModuleDateTime]\nmod-script-pipe=" + moduleTime
                          + "\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[Directories]\nTempDir="
                          + temp.getFullPathName()
                          // WAV as 32-bit float
                          + "\n[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n");
}

// The effect's current settings, which a scripted command without values
// applies. Audacity writes its own on the first start, so these go in
// after it.
void writeCurrentSettings (const juce::File& home)
{
    const auto file = home.getChildFile (".config/audacity/pluginsettings.cfg");
    const auto prefix = "[pluginsettings/base64\\:" + settingsKey() + "/private/";
    auto lines = juce::StringArray::fromLines (file.loadFileAsString());
    // Without factory defaults filed, Audacity files them and resets the
    // current settings to them.
    if (! lines.contains (prefix + "FactoryDefaults]"))
        lines.addArray ({ prefix + "FactoryDefaults]", "Parameters=" + controlValues (false), "Initialized=1" });
    const int at = lines.indexOf (prefix + "CurrentSettings]");
    if (at < 0)
        lines.addArray ({ prefix + "CurrentSettings]", "" });
    lines.set ((at < 0 ? lines.size() - 2 : at) + 1, "Parameters=" + controlValues (true));
    file.replaceWithText (lines.joinIntoString ("\n") + "\n");
}

// One command through the pipe and Audacity's answer, up to its last line.
class ScriptPipe
{
public:
    ScriptPipe()
        : to ("/tmp/audacity_script_pipe.to." + std::to_string (getuid()))
        , from ("/tmp/audacity_script_pipe.from." + std::to_string (getuid()))
    {
    }

    std::string send (const std::string& command)
    {
        to << command << '\n' << std::flush;
        std::string answer, line;
        while (std::getline (from, line))
        {
            if (line.rfind ("BatchCommand finished:", 0) == 0)
                return answer + line;
            answer += line + '\n';
        }
        return answer + "(the pipe closed)";
    }

private:
    std::ofstream to;
    std::ifstream from;
};

std::unique_ptr<juce::AudioBuffer<float>> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (buffer.get(), 0, (int) reader->lengthInSamples, 0, true, true);
    return buffer;
}

void writeMusic (const juce::File& file)
{
    juce::AudioBuffer<float> music (2, (int) rate * 3);
    juce::Random random (3);
    for (int i = 0; i < music.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double swell = 0.5 + 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 1.3 * t);
        for (int c = 0; c < 2; ++c)
            music.setSample (
                c,
                i,
                (float) (0.9 * swell
                             * (0.6 * std::sin (2 * juce::MathConstants<double>::pi * (110 + 110 * c) * t)
                                + 0.3 * std::sin (2 * juce::MathConstants<double>::pi * (1730 - 740 * c) * t))
                         + 0.1 * (random.nextFloat() * 2 - 1)));
    }
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (music, 0, music.getNumSamples());
}

class Audacity : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "logs kept in " << folder.getFullPathName() << '\n';
        else
            folder.deleteRecursively();
    }

    // Audacity with the test's home; null when it does not come up.
    std::unique_ptr<ChildProcess> start (const std::string& logName)
    {
        std::map<std::string, std::string> environment{
            { "HOME", home.getFullPathName().toStdString() },
            { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
            { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toStdString() },
            { "DISPLAY", display.name() },
            { "LV2_PATH", juce::File (ORVO_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() },
        };
        // From the test's folder: Audacity looks for plug-ins in the working
        // folder's lv2/ too, and this repository has one of sources.
        return std::make_unique<ChildProcess> (std::vector<std::string>{ "/bin/sh",
                                                                         "-c",
                                                                         "cd \"$0\" && exec \"$1\"",
                                                                         folder.getFullPathName().toStdString(),
                                                                         findProgram ("audacity") },
                                               environment,
                                               folder.getChildFile (logName));
    }

    juce::File folder = juce::File::createTempFile ("orvo-audacity");
    juce::File home = folder.getChildFile ("home");
    VirtualDisplay display{ folder, 1280, 1024 };
};
} // namespace

TEST_F (Audacity, AppliesTheLv2AsTheToolRendersIt)
{
    folder.createDirectory();
    const auto temp = folder.getChildFile ("tmp");
    temp.createDirectory();
    writeConfig (home, temp);
    std::string why;
    ASSERT_TRUE (display.start (why)) << why;

    // The first start finds the plug-ins and files them; a plug-in it cannot
    // instantiate is filed as not valid (and named in a dialog).
    const auto registry = home.getChildFile (".config/audacity/pluginregistry.cfg");
    {
        auto first = start ("audacity-scan.log");
        ASSERT_TRUE (waitUntil ([&] { return registry.loadFileAsString().contains ("Path=" ORVO_LV2_URI); },
                                std::chrono::seconds (90)))
            << "Audacity did not file the plug-in";
        juce::Thread::sleep (2000);
        first->stop (std::chrono::seconds (10));
    }
    // What it kept of the project it had open would make the next start
    // offer a recovery first.
    temp.deleteRecursively();
    temp.createDirectory();
    writeCurrentSettings (home);
    const auto entry = registry.loadFileAsString().fromFirstOccurrenceOf ("Path=" ORVO_LV2_URI, false, false);
    EXPECT_TRUE (entry.upToFirstOccurrenceOf ("[", false, false).contains ("Valid=1"))
        << "Audacity could not instantiate it";

    // The pipes a previous Audacity left are not the ones this one reads.
    const juce::File pipe ("/tmp/audacity_script_pipe.to." + juce::String ((int) getuid()));
    pipe.deleteFile();
    juce::File ("/tmp/audacity_script_pipe.from." + juce::String ((int) getuid())).deleteFile();
    auto audacity = start ("audacity.log");
    ASSERT_TRUE (waitUntil ([&] { return pipe.exists(); }, std::chrono::seconds (60))) << "no script pipe";
    // A command that comes before the project window is up goes unanswered.
    juce::Thread::sleep (15000);

    const auto input = folder.getChildFile ("music.wav");
    const auto output = folder.getChildFile ("audacity.wav");
    const auto reference = folder.getChildFile ("tool.wav");
    writeMusic (input);
    ScriptPipe script;
    EXPECT_NE (script.send ("GetInfo: Type=Commands Format=Brief").find ("RoDizedad"), std::string::npos)
        << "the effect is listed";
    for (const auto& command : { "Import2: Filename=" + input.getFullPathName().toStdString(),
                                 std::string ("SelectAll:"),
                                 std::string ("RoDizedad:"),
                                 "Export2: Filename=" + output.getFullPathName().toStdString() + " NumChannels=2" })
        ASSERT_NE (script.send (command).find ("BatchCommand finished: OK"), std::string::npos) << command;
    audacity->stop (std::chrono::seconds (10));

    ChildProcess tool ({ ORVO_RENDER_BINARY,
                         input.getFullPathName().toStdString(),
                         reference.getFullPathName().toStdString(),
                         "--plugin",
                         ORVO_TEST_BUNDLE,
                         "--set",
                         "threshold=" + std::to_string ((int) threshold),
                         "--float" },
                       {},
                       folder.getChildFile ("tool.log"));
    ASSERT_EQ (tool.waitForExit (std::chrono::seconds (60)), 0) << tool.output();

    const auto fromAudacity = readWav (output);
    const auto fromTool = readWav (reference);
    ASSERT_TRUE (fromAudacity != nullptr && fromTool != nullptr);
    ASSERT_EQ (fromAudacity->getNumSamples(), fromTool->getNumSamples()) << "the latency is compensated";
    float largest = 0.0f, largestAfterOneSecond = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < fromTool->getNumSamples(); ++i)
        {
            const float difference = std::abs (fromAudacity->getSample (c, i) - fromTool->getSample (c, i));
            largest = std::max (largest, difference);
            if (i >= (int) rate)
                largestAfterOneSecond = std::max (largestAfterOneSecond, difference);
        }
    std::cout << "largest difference from the tool: " << largest << " (after the first second " << largestAfterOneSecond
              << ")\n";
    // The first second differs (up to 0.21 seen): Audacity's run starts the
    // limiter from another state than the tool's. After it, only rounding.
    EXPECT_LT (largestAfterOneSecond, 1.0e-5f);
}
