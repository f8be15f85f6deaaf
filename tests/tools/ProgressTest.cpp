#include "ToolHarness.h"

#include "support/Signals.h"
#include "tools/render/cli/ProgressBar.h"
#include "tools/render/delivery/JobProgress.h"

#include <cctype>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace orvo::test;
using render::JobProgress;
using render::ProgressView;

// A clock the test moves by hand.
struct FakeClock
{
    double now = 100.0;
    JobProgress::Clock function()
    {
        return [this] { return now; };
    }
};

// Runs the built tool with its standard output and error on a
// pseudo-terminal, as a user's shell would, and returns all it drew.
std::string runOnTerminal (const juce::StringArray& args, int& exitCode)
{
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (::openpty (&master, &slave, nullptr, nullptr, &size) != 0)
        return {};
    ::fcntl (master, F_SETFD, FD_CLOEXEC);

    std::vector<std::string> words{ toolBinary.getFullPathName().toStdString() };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, slave);
    pid_t pid = -1;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (slave);

    std::string drawn;
    if (spawned)
    {
        char buffer[4096];
        // The terminal reads as ended (EIO) once the tool has closed its side.
        for (ssize_t n; (n = ::read (master, buffer, sizeof (buffer))) > 0;)
            drawn.append (buffer, (size_t) n);
        exitCode = waitForToolProcess (pid).exitCode;
    }
    ::close (master);
    return drawn;
}

struct Frame
{
    int percent = 0;
    std::string words;
};

// "[###   ]  42 % words": the percentage and the words after it, if the
// piece holds a frame. (By hand: <regex> draws false warnings from g++ 12
// in the sanitizer builds.)
std::optional<Frame> frameIn (const std::string& piece)
{
    for (auto open = piece.find ('['); open != std::string::npos; open = piece.find ('[', open + 1))
    {
        auto i = open + 1;
        while (i < piece.size() && (piece[i] == '#' || piece[i] == ' '))
            ++i;
        if (i == open + 1 || i >= piece.size() || piece[i] != ']')
            continue;
        auto j = ++i;
        while (j < piece.size() && piece[j] == ' ')
            ++j;
        const auto digits = j;
        while (j < piece.size() && std::isdigit ((unsigned char) piece[j]))
            ++j;
        if (digits == i || j == digits || piece.compare (j, 2, " %") != 0)
            continue;
        return Frame{ std::stoi (piece.substr (digits, j - digits)), piece.substr (j + 2) };
    }
    return std::nullopt;
}

// Every frame of the bar in what the terminal received.
std::vector<Frame> framesOf (const std::string& drawn)
{
    std::vector<Frame> frames;
    size_t start = 0;
    for (size_t i = 0; i <= drawn.size(); ++i)
        if (i == drawn.size() || drawn[i] == '\r' || drawn[i] == '\n')
        {
            if (const auto frame = frameIn (drawn.substr (start, i - start)))
                frames.push_back (*frame);
            start = i + 1;
        }
    return frames;
}
} // namespace

// The bar reaches 100 % only when the job says it has finished, however far
// the work ran over what was expected, and never falls back.
TEST (JobProgress, NeverFallsAndReachesTheEndOnlyWhenTheJobFinishes)
{
    std::vector<ProgressView> views;
    FakeClock clock;
    JobProgress progress ([&] (const ProgressView& v) { views.push_back (v); }, clock.function());

    progress.begin ("analysing", 100.0, 300.0);
    progress.update (50.0);
    EXPECT_DOUBLE_EQ (views.back().fraction, 50.0 / 400.0);
    EXPECT_EQ (views.back().phase, "analysing");

    progress.begin ("estimate 1", 100.0, 100.0); // the analysis counted whole
    progress.update (50.0);
    EXPECT_DOUBLE_EQ (views.back().fraction, 150.0 / 300.0);

    progress.expectAfter (500.0); // the search needs more than expected: the bar holds
    EXPECT_DOUBLE_EQ (views.back().fraction, 150.0 / 300.0);

    progress.begin ("final render", 100.0);
    progress.update (1000.0);
    EXPECT_LT (views.back().fraction, 1.0);
    EXPECT_FALSE (views.back().finished);

    progress.finish();
    EXPECT_DOUBLE_EQ (views.back().fraction, 1.0);
    EXPECT_TRUE (views.back().finished);
    for (size_t i = 1; i < views.size(); ++i)
        EXPECT_GE (views[i].fraction, views[i - 1].fraction) << i;
}

// Time left is the time so far scaled by the work still to do; none is told
// before there is enough to tell it from.
TEST (JobProgress, TimeLeftFollowsTheRateSoFar)
{
    ProgressView last;
    FakeClock clock;
    JobProgress progress ([&] (const ProgressView& v) { last = v; }, clock.function());
    progress.begin ("final render", 400.0);
    clock.now += 0.5;
    progress.update (100.0);
    EXPECT_LT (last.secondsLeft, 0.0) << "half a second is too little to tell";
    clock.now += 9.5;
    progress.update (100.0);
    EXPECT_NEAR (last.secondsLeft, 30.0, 1e-9); // a quarter in 10 s: 30 s to go
    EXPECT_DOUBLE_EQ (last.seconds, 10.0);
}

TEST (ProgressBar, FramesSayThePercentThePhaseAndTheTime)
{
    EXPECT_EQ (render::clockText (7.4), "0:07");
    EXPECT_EQ (render::clockText (760.0), "12:40");
    EXPECT_EQ (render::clockText (3723.0), "1:02:03");

    ProgressView view;
    view.fraction = 0.999;
    view.phase = "estimate 3";
    view.secondsLeft = 12.0;
    const auto line = render::progressLine (view);
    EXPECT_TRUE (line.contains (" 99 %  estimate 3, 0:12 left")) << line;

    view.finished = true;
    view.fraction = 1.0;
    view.seconds = 31.0;
    EXPECT_TRUE (render::progressLine (view).endsWith ("] 100 %  done in 0:31")) << render::progressLine (view);
}

class ProgressOnTerminal : public ToolTest
{
};

// Every kind of job, run as a user runs it: its last frame reads 100 %, the
// percentages never fall, and the phases of the work are named.
TEST_F (ProgressOnTerminal, EveryJobEndsAt100Percent)
{
    constexpr double rate = 44100.0;
    writeWav ("six.wav", { musicLike (rate, (int) (6 * rate), 0.5f, 1) }, rate);
    writeWav ("a.wav", { musicLike (rate, (int) (3 * rate), 0.5f, 2) }, rate);
    writeWav ("b.wav", { musicLike (rate, (int) (3 * rate), 0.3f, 3) }, rate);
    const auto plugin = testBundle.getFullPathName();

    struct Job
    {
        const char* name;
        juce::StringArray args;
        std::vector<std::string> phases;
    };
    const Job jobs[] = {
        { "render", { path ("six.wav"), path ("plain.wav") }, { "analysing", "final render" } },
        { "target",
          { path ("six.wav"), path ("target.wav"), "--target-lufs", "-16" },
          { "analysing", "estimate 1", "estimate 2", "final render", "checks" } },
        { "analyze",
          { "analyze", path ("six.wav"), "--target-lufs", "-16" },
          { "analysing", "estimate 1", "final render" } },
        { "album",
          { "album", path ("album"), path ("a.wav"), path ("b.wav"), "--target-lufs", "-16" },
          { "analysing", "estimate 1", "final render" } },
        { "batch",
          { "batch", path ("batch"), path ("a.wav"), path ("b.wav"), "--target-lufs", "-16" },
          { "files done" } },
    };
    for (const auto& job : jobs)
    {
        SCOPED_TRACE (job.name);
        auto args = job.args;
        args.addArray ({ "--plugin", plugin });
        int exitCode = -1;
        const auto drawn = runOnTerminal (args, exitCode);
        EXPECT_EQ (exitCode, 0) << drawn;
        const auto frames = framesOf (drawn);
        ASSERT_FALSE (frames.empty()) << drawn;
        EXPECT_EQ (frames.back().percent, 100) << frames.back().words;
        EXPECT_NE (frames.back().words.find ("done in"), std::string::npos) << frames.back().words;
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GE (frames[i].percent, frames[i - 1].percent) << "frame " << i << " " << frames[i].words;
        for (const auto& phase : job.phases)
            EXPECT_TRUE (std::any_of (frames.begin(),
                                      frames.end(),
                                      [&] (const Frame& f) { return f.words.find (phase) != std::string::npos; }))
                << "no frame names " << phase;
    }
}
