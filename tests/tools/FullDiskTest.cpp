#include "ToolHarness.h"

#include "support/Signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace
{
using namespace orvo::test;

// A file size limit stands in for a full disk: a write past it fails (EFBIG)
// where one on a full disk would (ENOSPC), partly and silently for a library
// that does not check. Lifted again when the guard goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &before);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &before);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit before{};
    void (*previousHandler) (int) = nullptr;
};

class FullDisk : public ToolTest
{
protected:
    juce::StringArray namesInFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }
};

render::AudioData noiseSignal (int frames)
{
    render::AudioData audio;
    audio.sampleRate = 48000.0;
    audio.samples.setSize (2, frames);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto n = noise (frames, 0.5f, (std::uint32_t) ch + 7);
        audio.samples.copyFrom (ch, 0, n.data(), frames);
    }
    return audio;
}
} // namespace

// A master that runs out of room is refused, whichever part of it did not
// fit (a FLAC's last frames are written only when the file is closed, a
// WAV's or AIFF's tags after it), and the file it was to replace stays.
TEST_F (FullDisk, AMasterThatDoesNotFitIsRefusedAndTheOldOneStays)
{
    struct Case
    {
        const char* name;
        render::FileFormat container;
        const char* isrc; // tags written after the audio
        rlim_t shortBy;   // bytes the limit leaves out of the whole file
    };
    const Case cases[] = {
        { "master.wav", render::FileFormat::wav, nullptr, 100 },
        { "master.flac", render::FileFormat::flac, nullptr, 100 },
        { "master.wav", render::FileFormat::wav, "GBXYZ2400001", 8 },
        { "master.aiff", render::FileFormat::aiff, "GBXYZ2400001", 8 },
        { "master.flac", render::FileFormat::flac, "GBXYZ2400001", 8 },
    };
    const auto audio = noiseSignal (48000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + ", " + juce::String ((int) c.shortBy) + " bytes short"
                      + (c.isrc != nullptr ? ", with tags" : ""));
        render::OutputFormat format;
        format.file = c.container;
        format.word = render::WordLength::int16;
        render::Tags tags;
        if (c.isrc != nullptr)
            tags.values[render::TagKey::isrc] = c.isrc;

        const auto write = [&] (const juce::File& target, juce::String& error)
        {
            auto sink = render::AudioFileSink::create (target, format, 2, audio.sampleRate, error);
            if (sink == nullptr || ! sink->setTags (tags, error))
                return false;
            render::MemorySource source (audio);
            juce::AudioBuffer<float> block (2, 4096);
            for (int n; (n = source.read (block, block.getNumSamples())) > 0;)
                if (! sink->write (render::firstSamples (block, 2, n), error))
                    return false;
            return sink->commit (error);
        };

        // The size the whole file takes, to leave the limit just short of it.
        juce::String error;
        const auto whole = file ("whole");
        ASSERT_TRUE (write (whole, error)) << error;
        const auto size = (rlim_t) whole.getSize();
        ASSERT_TRUE (whole.deleteFile());

        const auto target = file (c.name);
        ASSERT_TRUE (target.replaceWithText ("the master from yesterday"));
        bool written = false;
        {
            const FileSizeLimit limit (size - c.shortBy);
            written = write (target, error);
        }
        EXPECT_FALSE (written) << "a file that did not fit was reported as written";
        EXPECT_TRUE (error.contains (target.getFullPathName())) << error;
        EXPECT_EQ (target.loadFileAsString(), "the master from yesterday");
        EXPECT_EQ (namesInFolder(), juce::StringArray (c.name)) << "a temporary file was left";
        target.deleteFile();
    }
}

// A report, a picture or a saved state that does not fit fails the command,
// and a report that was there before stays as it was.
TEST_F (FullDisk, ASideOutputThatDoesNotFitFailsTheCommand)
{
    const auto tone = sine (1000.0, 8000.0, 40, 0.5f); // a master smaller than any side output
    writeWav ("in.wav", { tone }, 8000.0);
    const auto master = file ("master.wav");
    for (const auto* option : { "--json", "--html", "--png-plot", "--save-state" })
    {
        SCOPED_TRACE (option);
        const auto side = file ("side");
        ASSERT_TRUE (side.replaceWithText ("yesterday's"));
        // What the side output takes when there is room.
        const auto roomy = runTool ({ path ("in.wav"), master.getFullPathName(), option, path ("roomy"), "-y" });
        ASSERT_EQ (roomy.exitCode, 0) << roomy.err;
        const auto size = (rlim_t) file ("roomy").getSize();
        ASSERT_GT (size, (rlim_t) master.getSize()) << "the master itself must fit under the limit";

        ToolRun run;
        {
            const FileSizeLimit limit (size - 8);
            run = runTool ({ path ("in.wav"), master.getFullPathName(), option, side.getFullPathName(), "-y" });
        }
        EXPECT_EQ (run.exitCode, 1) << run.out;
        EXPECT_TRUE (run.err.contains (side.getFullPathName())) << run.err;
        EXPECT_EQ (side.loadFileAsString(), "yesterday's");
        EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "master.wav", "roomy", "side" }));
    }
}

// Under a file size limit the tool is not ended mid-file by SIGXFSZ: it fails
// the write like a full disk, says so and leaves no temporary behind.
TEST_F (FullDisk, AFileSizeLimitFailsTheRenderInsteadOfEndingIt)
{
    writeWav ("in.wav", { noise (48000 * 4, 0.5f, 3) }, 48000.0);
    ASSERT_TRUE (file ("master.wav").replaceWithText ("the master from yesterday"));
    pid_t pid = -1;
    {
        const FileSizeLimit limit (file ("in.wav").getSize() / 2);
        // As a shell starts it under `ulimit -f`: SIGXFSZ at its default, which
        // ends a process at the first write past the limit.
        pid = startToolProcess ({ path ("in.wav"), path ("master.wav"), "-y" }, file ("log.txt"), { SIGXFSZ });
    }
    ASSERT_GT (pid, 0);
    const auto end = waitForToolProcess (pid, 60.0);
    const auto log = file ("log.txt").loadFileAsString();
    EXPECT_EQ (end.signal, 0) << log;
    EXPECT_EQ (end.exitCode, 1) << log;
    EXPECT_TRUE (log.contains ("cannot write " + path ("master.wav") + ": " + juce::String (std::strerror (EFBIG))))
        << log;
    EXPECT_EQ (file ("master.wav").loadFileAsString(), "the master from yesterday");
    EXPECT_EQ (namesInFolder(), juce::StringArray ({ "in.wav", "log.txt", "master.wav" }));
}
