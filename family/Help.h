#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// The options of the shared settings file, which holds the "help" key.
juce::PropertiesFile::Options helpSettingsOptions();

// Whether pop-up help is on. Tips are polled constantly, so the file is read
// at most once every half second; the value is shared by every instance in
// the process.
bool helpOn();

// The same, at a given millisecond-counter time.
bool helpOnAt (juce::uint32 now);

// Stores the flag as just read (or just written) at the given time, so that
// every instance in the process follows a click at once.
void rememberHelp (bool on, juce::uint32 now);

// Makes the next helpOn read the file again.
void forgetHelp();

// Flips the preference in the shared settings file and in the cache.
void toggleHelp();

// Tips show while help is on; the help button's own tip always shows, so
// that help can be switched back on.
bool helpShowsTipFor (juce::Component& component);

// Prints one line per control below root, with its position and help text.
void auditTooltips (juce::Component& root, int depth);
} // namespace family
