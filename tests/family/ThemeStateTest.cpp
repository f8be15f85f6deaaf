/*
 * Tests how the theme's dark flag is chosen and stored. ThemeState::seed takes the shared settings
 * file's choice, falls back to the sibling file only when the shared key is absent, and writes
 * nothing into the tree it is given. toggle flips the flag and writes it to that tree and to the
 * shared file, leaving the sibling file untouched. Each fixture test starts in an empty sandboxed
 * home and uses store and stored to write and read keys the way another session would. Further
 * cases cover a restored project overriding the shared file, other live instances keeping their
 * theme, garbage or blocked files, and toggling with no valid tree.
 */
#include "SettingsFixture.h"

#include "family/ThemeState.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using ThemeStateTest = family::test::SettingsTest;

// Function pointers, called as shared() and sibling() so that each use gets fresh Options.
const auto shared = family::sharedSettingsOptions;
const auto sibling = family::siblingSettingsOptions;

// Serialises the processor's whole state the way a host does when it saves a project.
juce::MemoryBlock savedState (OrvoAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST_F (ThemeStateTest, SettingsFilesLiveInTheSandboxedHome)
{
    EXPECT_TRUE (sharedFile().isAChildOf (home.home()));
    EXPECT_EQ (sharedFile().getFileName(), "Plugins.settings");
    EXPECT_EQ (sharedFile().getParentDirectory().getFileName(), "Arvelle");
    EXPECT_EQ (siblingFile().getFileName(), "Mirel.settings");
    EXPECT_EQ (siblingFile().getParentDirectory().getFileName(), "Mirel");
}

TEST_F (ThemeStateTest, FirstRunWithNoFilesIsLightAndWritesNothing)
{
    OrvoAudioProcessor processor;
    EXPECT_FALSE (processor.theme.isDark());
    // Starting up alone gives neither the tree nor either file the key.
    EXPECT_FALSE (processor.parameters.state.hasProperty (family::keys::darkMode));
    EXPECT_FALSE (sharedFile().exists());
    EXPECT_FALSE (siblingFile().exists());
}

TEST_F (ThemeStateTest, SharedChoiceWinsOverTheSiblings)
{
    struct Case
    {
        juce::var sharedDark, siblingDark;
        bool expected;
    };
    // A void var stands for a key that is never written. Each case deletes both files first, so no
    // earlier case leaves anything behind.
    const juce::var absent;
    // The shared value decides whenever it is present; for example, shared false over sibling true
    // gives light. The sibling value counts only when the shared key is absent.
    const Case cases[] = {
        { absent, true, true }, { absent, false, false }, { false, true, false },
        { true, false, true },  { true, absent, true },
    };
    for (const auto& c : cases)
    {
        sharedFile().deleteFile();
        siblingFile().deleteFile();
        if (! c.sharedDark.isVoid())
            store (shared(), family::keys::darkMode, c.sharedDark);
        if (! c.siblingDark.isVoid())
            store (sibling(), family::keys::darkMode, c.siblingDark);

        juce::ValueTree tree ("STATE");
        ThemeState theme;
        theme.seed (tree);
        EXPECT_EQ (theme.isDark(), c.expected) << c.sharedDark.toString() << " / " << c.siblingDark.toString();
        EXPECT_FALSE (tree.hasProperty (family::keys::darkMode)) << "seeding writes nothing to the tree";
    }
}

TEST_F (ThemeStateTest, SiblingDarkStartsDarkAndTheFirstToggleWritesOnlyTheSharedFile)
{
    store (sibling(), family::keys::darkMode, true);
    // The sibling file's exact text, kept to show later that the toggle left the file untouched.
    const auto siblingBefore = siblingFile().loadFileAsString();

    OrvoAudioProcessor processor;
    EXPECT_TRUE (processor.theme.isDark());

    processor.theme.toggle();
    EXPECT_FALSE (processor.theme.isDark());
    EXPECT_EQ (processor.parameters.state.getProperty (family::keys::darkMode), juce::var (false));
    // stored reads the value back through PropertiesFile, where a false is saved as "0".
    EXPECT_EQ (stored (shared(), family::keys::darkMode), "0");
    EXPECT_EQ (siblingFile().loadFileAsString(), siblingBefore);
}

TEST_F (ThemeStateTest, ToggleTwiceRestoresTheTreeAndWritesEachTime)
{
    juce::ValueTree tree ("STATE");
    ThemeState theme;
    theme.seed (tree);

    theme.toggle();
    EXPECT_TRUE (theme.isDark());
    EXPECT_TRUE ((bool) tree.getProperty (family::keys::darkMode));
    EXPECT_EQ (stored (shared(), family::keys::darkMode), "1");

    theme.toggle();
    EXPECT_FALSE (theme.isDark());
    EXPECT_FALSE ((bool) tree.getProperty (family::keys::darkMode));
    EXPECT_EQ (stored (shared(), family::keys::darkMode), "0");
}

TEST_F (ThemeStateTest, ToggleKeepsTheOtherKeysOfTheSharedFile)
{
    store (shared(), family::keys::scale, 1.5);
    store (shared(), family::keys::help, false);
    juce::ValueTree tree ("STATE");
    ThemeState theme;
    theme.seed (tree);
    theme.toggle();
    // Keys written earlier by others must survive the theme's own write to the same file: 1.5
    // reads back as "1.5" and false reads back as "0".
    EXPECT_EQ (stored (shared(), family::keys::scale), "1.5");
    EXPECT_EQ (stored (shared(), family::keys::help), "0");
}

TEST_F (ThemeStateTest, RestoredProjectThemeWinsOverTheSharedFile)
{
    juce::MemoryBlock darkProject;
    {
        // This toggle also writes dark to the shared file, so the file is set back to false below.
        // The reopened processor then starts light, and only the project blob says dark.
        OrvoAudioProcessor saving;
        saving.theme.toggle();
        ASSERT_TRUE (saving.theme.isDark());
        darkProject = savedState (saving);
    }

    store (shared(), family::keys::darkMode, false);
    OrvoAudioProcessor reopened;
    EXPECT_FALSE (reopened.theme.isDark());
    reopened.setStateInformation (darkProject.getData(), (int) darkProject.getSize());
    EXPECT_TRUE (reopened.theme.isDark()) << "the state tree the theme points at was replaced in place";
}

TEST_F (ThemeStateTest, OtherInstancesKeepTheirThemeUntilCreatedAgain)
{
    // second is seeded before first toggles, so it stays light. third is made afterwards and picks
    // up first's dark choice from the shared file.
    OrvoAudioProcessor first, second;
    first.theme.toggle();
    EXPECT_TRUE (first.theme.isDark());
    EXPECT_FALSE (second.theme.isDark());
    OrvoAudioProcessor third;
    EXPECT_TRUE (third.theme.isDark());
}

TEST_F (ThemeStateTest, UnreadableOrGarbageFilesReadAsDefaults)
{
    // Garbage in both files, then the shared path taken by a folder.
    storeRaw (sharedFile(), "\x01\x02 not a settings file <<<");
    // The XML breaks off inside an attribute, so the sibling file also reads as holding no
    // darkMode.
    storeRaw (siblingFile(), "<PROPERTIES><VALUE name=\"darkMode\" val=");
    {
        juce::ValueTree tree ("STATE");
        ThemeState theme;
        theme.seed (tree);
        EXPECT_FALSE (theme.isDark());
        theme.toggle();
        EXPECT_EQ (stored (shared(), family::keys::darkMode), "1") << "a write replaces the garbage";
    }

    sharedFile().deleteFile();
    // A directory now sits at the shared file's path, so reading the shared file and saving to it
    // both fail.
    ASSERT_TRUE (sharedFile().createDirectory());
    juce::ValueTree tree ("STATE");
    ThemeState theme;
    theme.seed (tree);
    EXPECT_FALSE (theme.isDark());
    theme.toggle(); // the save fails quietly
    // The flag still flips in memory although nothing could be stored, and the directory stays as
    // it was.
    EXPECT_TRUE (theme.isDark());
    EXPECT_TRUE (sharedFile().isDirectory());
}

TEST_F (ThemeStateTest, ToggleWithoutATreeStillFlipsAndStores)
{
    ThemeState theme;
    theme.toggle();
    EXPECT_TRUE (theme.isDark());
    EXPECT_EQ (stored (shared(), family::keys::darkMode), "1");

    // A default-constructed ValueTree is invalid. Seeding with it and then toggling must not make
    // it valid, and the flag must still flip.
    juce::ValueTree invalid;
    theme.seed (invalid);
    theme.toggle();
    EXPECT_FALSE (invalid.isValid());
    EXPECT_FALSE (theme.isDark());
}

TEST (SettingsSandbox, TheWholeProgramRunsWithATemporaryHome)
{
    // This test uses no fixture and still expects HOME to lie under the temporary folder, so the
    // sandbox covers the whole test program.
    const juce::File home (juce::String (std::getenv ("HOME")));
    EXPECT_TRUE (home.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    EXPECT_TRUE (family::sharedSettingsOptions().getDefaultFile().isAChildOf (home));
}
