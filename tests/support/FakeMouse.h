#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Mouse events built by hand, for calling a component's handlers directly.
namespace orvo::test
{
// An event at position (in target's coordinates) from the main mouse source,
// whose button went down at downAt. originator defaults to target.
inline juce::MouseEvent mouseEventAt (juce::Component& target,
                                      juce::Point<float> position,
                                      juce::Point<float> downAt,
                                      juce::Component* originator = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &target,
                             originator != nullptr ? originator : &target,
                             now,
                             downAt,
                             now,
                             1,
                             false);
}

// An event whose button went down where it is.
inline juce::MouseEvent
    mouseEventAt (juce::Component& target, juce::Point<float> position, juce::Component* originator = nullptr)
{
    return mouseEventAt (target, position, position, originator);
}
} // namespace orvo::test
