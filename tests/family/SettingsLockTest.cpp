#include "SettingsFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using SettingsLockTest = family::test::SettingsTest;

constexpr int writers = 4;
constexpr int writesEach = 25;
// The lock gives up after a second so that a stuck process cannot freeze an
// editor; on a loaded machine a writer can wait that long behind the others.
// Here it waits as long as it takes, so that only the lock itself is tested.
constexpr int patientLockMs = 60000;
} // namespace

// Several processes each add their own keys to the shared file at the same
// time. Every write reloads and rewrites the whole file, so without the lock
// one process's save would drop keys another had just added.
TEST_F (SettingsLockTest, ConcurrentWritersFromSeveralProcessesLoseNoKey)
{
    auto options = family::sharedSettingsOptions();
    // Saved only by the explicit save of each write: no timer in the children.
    options.millisecondsBeforeSaving = -1;

    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w)
    {
        const pid_t pid = ::fork();
        ASSERT_GE (pid, 0);
        if (pid == 0)
        {
            for (int i = 0; i < writesEach; ++i)
                family::writeSetting (options, "w" + juce::String (w) + "_" + juce::String (i), i, patientLockMs);
            ::_exit (0);
        }
        children.push_back (pid);
    }

    for (const auto pid : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    juce::PropertiesFile file (options);
    EXPECT_EQ (file.getAllProperties().size(), writers * writesEach);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < writesEach; ++i)
            EXPECT_EQ (file.getIntValue ("w" + juce::String (w) + "_" + juce::String (i), -1), i);
}
