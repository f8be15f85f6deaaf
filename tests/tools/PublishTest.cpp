#include "ToolHarness.h"

#include "support/Signals.h"

#include "tools/render/io/InterruptCleanup.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace
{
using namespace orvo::test;

constexpr double rate = 48000.0;

// A render is caught between its start and the moment its file is put in
// place: stopped once it writes, changed around, then let go. Nothing here
// depends on timing: a render that had already finished is reported as such.
class Publish : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        const auto left = noise ((int) (20 * rate), 0.3f, 1), right = noise ((int) (20 * rate), 0.3f, 2);
        ASSERT_TRUE (file ("in").createDirectory());
        ASSERT_TRUE (file ("w").createDirectory());
        writeWav ("in/long.wav", { left, right }, rate, true);
        writeWav ("short.wav", { sine (440.0, rate, 4800, 0.25f) }, rate);
    }

    juce::StringArray renderArgs (const juce::String& in, const juce::String& out, juce::StringArray more = {}) const
    {
        juce::StringArray args{ path (in), path (out), "--plugin", testBundle.getFullPathName() };
        args.addArray (more);
        return args;
    }

    // Starts a render of in/long.wav, stops it once it writes its output,
    // runs change, lets it finish. Returns its end and log.
    std::pair<ProcessEnd, juce::String>
        renderAround (const juce::StringArray& args, const juce::File& outFolder, const std::function<void()>& change)
    {
        const auto log = file ("log.txt");
        const auto pid = startToolProcess (args, log);
        EXPECT_GT (pid, 0);
        const auto writing = waitUntilWriting (pid, outFolder);
        ::kill (pid, SIGSTOP);
        EXPECT_TRUE (writing) << "the render never wrote: " << log.loadFileAsString();
        if (writing)
            change();
        ::kill (pid, SIGCONT);
        const auto end = waitForToolProcess (pid, 300.0);
        return { end, log.loadFileAsString() };
    }

    juce::StringArray temporaries (const juce::File& in) const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (in, true, "*_temp*"))
            names.add (entry.getFile().getFullPathName());
        return names;
    }

    juce::int64 inputSize() const { return file ("in/long.wav").getSize(); }

    juce::MemoryBlock bytesOf (const juce::String& name) const
    {
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return bytes;
    }
};
} // namespace

// A second render finishes first at the same OUT, or a file appears there by
// other means: without -y the first render fails and leaves what it found.
TEST_F (Publish, AnOutputThatAppearsDuringARenderIsNotReplacedWithoutOverwrite)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "another render",
          [this]
          {
              const auto other =
                  waitForToolProcess (startToolProcess (renderArgs ("short.wav", "w/same.wav"), file ("other.txt")),
                                      120.0);
              EXPECT_EQ (other.exitCode, 0) << file ("other.txt").loadFileAsString();
          } },
        { "a file", [this] { EXPECT_TRUE (file ("w/same.wav").replaceWithText ("mine")); } },
        { "a link", [this] { EXPECT_TRUE (file ("short.wav").createSymbolicLink (file ("w/same.wav"), false)); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file ("w/same.wav").deleteFile();
        const auto [end, log] = renderAround (renderArgs ("in/long.wav", "w/same.wav"),
                                              file ("w"),
                                              [&]
                                              {
                                                  ASSERT_FALSE (file ("w/same.wav").exists())
                                                      << "the render had finished before it was stopped";
                                                  c.change();
                                              });
        EXPECT_EQ (end.exitCode, 1) << log;
        EXPECT_TRUE (log.contains ("cannot write " + path ("w/same.wav") + ": a file appeared there")) << log;
        EXPECT_NE (file ("w/same.wav").getSize(), inputSize()) << "the long render replaced it";
        EXPECT_TRUE (temporaries (folder).isEmpty()) << temporaries (folder).joinIntoString (" ");
    }
    EXPECT_TRUE (file ("short.wav").existsAsFile());
}

// With -y what appeared is replaced, but never an input: not through OUT's
// folder swapped for a link to IN's folder, nor OUT made the input's other name.
TEST_F (Publish, AnInputIsNeverReplacedWhateverHappensDuringTheRender)
{
    struct Case
    {
        const char* name;
        bool overwrite;
        std::function<void()> change;
        int exitCode;
    };
    const auto swapFolder = [this]
    {
        EXPECT_TRUE (file ("w").moveFileTo (file ("w-before")));
        EXPECT_TRUE (file ("in").createSymbolicLink (file ("w"), false));
    };
    const Case cases[] = {
        { "folder swapped, no -y", false, swapFolder, 0 },
        { "folder swapped, -y", true, swapFolder, 0 },
        { "OUT made a hard link to IN, -y",
          true,
          [this] { EXPECT_EQ (::link (path ("in/long.wav").toRawUTF8(), path ("w/long.wav").toRawUTF8()), 0); },
          1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file ("w").deleteRecursively();
        file ("w-before").deleteRecursively();
        ASSERT_TRUE (file ("w").createDirectory());
        const auto inputBefore = bytesOf ("in/long.wav");
        const auto [end, log] = renderAround (
            renderArgs ("in/long.wav", "w/long.wav", c.overwrite ? juce::StringArray{ "-y" } : juce::StringArray{}),
            file ("w"),
            [&]
            {
                ASSERT_FALSE (file ("w/long.wav").exists()) << "the render had finished before it was stopped";
                c.change();
            });
        EXPECT_EQ (end.exitCode, c.exitCode) << log;
        EXPECT_TRUE (bytesOf ("in/long.wav") == inputBefore) << "the input was replaced";
        if (c.exitCode == 0)
            EXPECT_TRUE (file ("w-before/long.wav").existsAsFile()) << "the master goes where OUT was at the start";
        else
            EXPECT_TRUE (log.contains ("it is now the input")) << log;
        EXPECT_TRUE (temporaries (folder).isEmpty()) << temporaries (folder).joinIntoString (" ");
    }
}

// With -y a file that appears is replaced: the user asked for it.
TEST_F (Publish, WithOverwriteWhatAppearsIsReplaced)
{
    const auto [end, log] = renderAround (renderArgs ("in/long.wav", "w/same.wav", { "-y" }),
                                          file ("w"),
                                          [this] { EXPECT_TRUE (file ("w/same.wav").replaceWithText ("mine")); });
    EXPECT_EQ (end.exitCode, 0) << log;
    EXPECT_GT (file ("w/same.wav").getSize(), inputSize() / 2);
}

// Every signal whose default ends the process ends a render the same way,
// and its temporary goes with it. Files with a name are what the handler
// must remove; the file system here could keep them unnamed.
TEST_F (Publish, EverySignalThatEndsARenderLeavesNoTemporary)
{
    setenv ("ORVO_RENDER_NAMED_TEMPORARIES", "1", 1);
    for (const auto signalNumber : render::signalsThatEndTheProcess())
    {
        if (signalNumber > SIGRTMIN + 1 && signalNumber < SIGRTMAX)
            continue; // the real-time signals are one case
        SCOPED_TRACE (strsignal (signalNumber));
        const auto log = file ("log.txt");
        const auto pid = startToolProcess (renderArgs ("in/long.wav", "w/out.wav"), log, { signalNumber });
        ASSERT_GT (pid, 0);
        ASSERT_TRUE (waitUntilWriting (pid, file ("w"))) << log.loadFileAsString();
        EXPECT_FALSE (temporaries (file ("w")).isEmpty()) << "the file was not named";
        ::kill (pid, signalNumber);
        const auto end = waitForToolProcess (pid, 120.0);
        EXPECT_EQ (end.signal, signalNumber) << log.loadFileAsString();
        EXPECT_TRUE (temporaries (folder).isEmpty()) << temporaries (folder).joinIntoString (" ");
        EXPECT_FALSE (file ("w/out.wav").exists());
    }
    unsetenv ("ORVO_RENDER_NAMED_TEMPORARIES");
}

// SIGKILL cannot be handled: the files being written have no name, so there
// is nothing to leave, for a render and for an album's many tracks.
TEST_F (Publish, SigkillLeavesNothing)
{
    juce::StringArray album{ "album", path ("w") };
    for (int i = 0; i < 12; ++i)
    {
        const auto name = "in/t" + juce::String (i) + ".wav";
        ASSERT_TRUE (file ("in/long.wav").copyFileTo (file (name)));
        album.add (path (name));
    }
    album.addArray ({ "--jobs", "4", "--plugin", testBundle.getFullPathName() });
    for (const auto& args : { renderArgs ("in/long.wav", "w/out.wav"), album })
    {
        SCOPED_TRACE (args[0]);
        const auto log = file ("log.txt");
        const auto pid = startToolProcess (args, log);
        ASSERT_GT (pid, 0);
        ASSERT_TRUE (waitUntilWriting (pid, file ("w"))) << log.loadFileAsString();
        ::kill (pid, SIGKILL);
        EXPECT_EQ (waitForToolProcess (pid, 120.0).signal, SIGKILL);
        juce::StringArray left;
        for (const auto& entry : juce::RangedDirectoryIterator (file ("w"), true))
            left.add (entry.getFile().getFileName());
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (" ");
    }
}
