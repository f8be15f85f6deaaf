/*
 * Keeps the pop-up help switch in a process-wide cache over the shared settings file, and rereads
 * the file only when the cached value is older than half a second. toggleHelp writes the file and
 * the cache together, so every caller of helpOn sees a click at once. helpShowsTipFor lets a
 * HelpButton's own tip through whatever the switch says. auditTooltips walks a component tree and
 * prints the controls it finds, for checking help texts.
 */
#include "family/Help.h"

#include "family/HelpButton.h"
#include "family/SettingsFile.h"

#include <cstdio>
#include <typeinfo>

namespace
{
constexpr juce::uint32 helpCacheMs = 500;
// The audit skips components of three pixels or less on a side, together with everything inside
// them.
constexpr int smallestAuditedSide = 3;

// 0 means never read.
bool helpCached = true;
juce::uint32 helpReadAt = 0;
} // namespace

namespace family
{
juce::PropertiesFile::Options helpSettingsOptions()
{
    return sharedSettingsOptions();
}

bool helpOn()
{
    return helpOnAt (juce::Time::getMillisecondCounter());
}

bool helpOnAt (juce::uint32 now)
{
    // Unsigned subtraction keeps the age right across a wrap of the millisecond counter. Read at
    // 1000, a call at 1400 uses the cache and a call at 1600 rereads. A missing key reads as on.
    if (helpReadAt == 0 || now - helpReadAt > helpCacheMs)
        rememberHelp (openSettings (helpSettingsOptions())->getBoolValue (keys::help, true), now);
    return helpCached;
}

void rememberHelp (bool on, juce::uint32 now)
{
    helpCached = on;
    helpReadAt = now;
}

void forgetHelp()
{
    helpCached = true;
    helpReadAt = 0;
}

void toggleHelp()
{
    const bool on = ! helpOn();
    writeSetting (helpSettingsOptions(), keys::help, on);
    // The cache takes the value just written, so the next helpOn returns it without rereading the
    // file.
    rememberHelp (on, juce::Time::getMillisecondCounter());
}

bool helpShowsTipFor (juce::Component& component)
{
    return helpOn() || dynamic_cast<HelpButton*> (&component) != nullptr;
}

void auditTooltips (juce::Component& root, int depth)
{
    for (auto* child : root.getChildren())
    {
        // The continue also skips the recursion, so a hidden or tiny child hides its whole subtree
        // from the audit.
        if (! child->isVisible() || child->getWidth() <= smallestAuditedSide
            || child->getHeight() <= smallestAuditedSide)
            continue;

        auto* tipClient = dynamic_cast<juce::TooltipClient*> (child);
        auto* button = dynamic_cast<juce::Button*> (child);
        // Any tooltip client counts as a control, and so do buttons, sliders and combo boxes that
        // are not tooltip clients.
        const bool isControl = tipClient != nullptr || button != nullptr
                               || dynamic_cast<juce::Slider*> (child) != nullptr
                               || dynamic_cast<juce::ComboBox*> (child) != nullptr;

        if (isControl)
        {
            const auto tip = tipClient != nullptr ? tipClient->getTooltip() : juce::String();

            // A knob's own text box says nothing the knob does not.
            if (tip.isEmpty() && dynamic_cast<juce::Slider*> (child->getParentComponent()) != nullptr)
                continue;

            // Each line has two spaces of indent per depth, the typeid name padded to 28, the
            // position, the size, the button text in brackets, then the tip or NO HELP TEXT.
            std::printf ("%s%-28s %4d,%4d  %dx%d  [%s]  %s\n",
                         juce::String::repeatedString ("  ", depth).toRawUTF8(),
                         typeid (*child).name(),
                         child->getX(),
                         child->getY(),
                         child->getWidth(),
                         child->getHeight(),
                         button != nullptr ? button->getButtonText().toRawUTF8() : "",
                         tip.isEmpty() ? "NO HELP TEXT" : tip.toRawUTF8());
        }

        auditTooltips (*child, depth + 1);
    }
}
} // namespace family
