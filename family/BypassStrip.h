#pragma once

#include "family/BypassToggle.h"

namespace family
{
// The dark strip along the editor's bottom edge that carries the bypass switch.
class BypassStrip : public juce::Component
{
public:
    BypassStrip();
    ~BypassStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    BypassToggle toggle;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassStrip)
};
} // namespace family
