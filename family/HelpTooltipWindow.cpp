/*
 * Filters the tooltip window's tips through helpShowsTipFor. When the TY_TIPS variable exists,
 * whatever its value, it also schedules one audit of the parent 120 ms after construction.
 */
#include "family/HelpTooltipWindow.h"

#include "family/Help.h"

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace
{
constexpr int auditDelayMs = 120;
constexpr const char* auditSwitch = "TY_TIPS";
} // namespace

namespace family
{
HelpTooltipWindow::HelpTooltipWindow (juce::Component* parent)
    : juce::TooltipWindow (parent)
{
    auditor.target = parent;
    if (std::getenv (auditSwitch) != nullptr)
        auditor.startTimer (auditDelayMs);
}

juce::String HelpTooltipWindow::getTipFor (juce::Component& c)
{
    if (! helpShowsTipFor (c))
        return {};
    return juce::TooltipWindow::getTipFor (c);
}

void HelpTooltipWindow::Auditor::timerCallback()
{
    // Stopping the timer first makes the audit run only once. The SafePointer is null if the
    // parent has been deleted by then.
    stopTimer();
    auto* root = target.getComponent();
    if (root == nullptr)
        return;

    std::printf ("--- help text audit of %s (%dx%d)\n", typeid (*root).name(), root->getWidth(), root->getHeight());
    auditTooltips (*root, 0);
    std::fflush (stdout);
}
} // namespace family
