/*
 * Two small helpers for the kit's editors. drawCaption draws a dimmed, spaced-out caption in
 * capitals in the family font. noKeysOnButtons walks a component tree and turns off keyboard focus
 * on its buttons.
 */
#include "family/KitHelpers.h"

#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"

namespace
{
constexpr float captionTextHeight = 10.5f;
constexpr float captionKerning = 0.12f;
constexpr float captionBoxHeight = 14.0f;
} // namespace

namespace family
{
void drawCaption (juce::Graphics& g,
                  const FamilyLookAndFeel& lookAndFeel,
                  const juce::String& text,
                  juce::Rectangle<int> area)
{
    g.setColour (lookAndFeel.palette.inkDim);
    g.setFont (familyFont (captionTextHeight, false).withExtraKerningFactor (captionKerning));
    // Only the top 14 pixels of area are used, whatever its height, and text too wide for the box
    // is cut with an ellipsis.
    const juce::Rectangle<float> box ((float) area.getX(),
                                      (float) area.getY(),
                                      (float) area.getWidth(),
                                      captionBoxHeight);
    g.drawText (text.toUpperCase(), box, juce::Justification::centred, true);
}

void noKeysOnButtons (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            button->setWantsKeyboardFocus (false);
            button->setMouseClickGrabsKeyboardFocus (false);
        }
        // The recursion reaches buttons nested at any depth, but only those present when this
        // runs.
        noKeysOnButtons (*child);
    }
}
} // namespace family
