#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The fourteen colours every surface of the interface is painted with, plus
// how strongly handles cast their shadows. Two sets exist: light and dark.
struct FamilyPalette
{
    juce::Colour background;
    juce::Colour backgroundDeep;
    juce::Colour panel;
    juce::Colour sheen;
    juce::Colour ink;
    juce::Colour inkDim;
    juce::Colour line;
    juce::Colour accent;
    juce::Colour warn;
    juce::Colour onAccent;
    juce::Colour thumb;
    juce::Colour well;
    juce::Colour raised;
    juce::Colour leaf;
    float shadowStrength = 1.0f;

    static FamilyPalette light();
    static FamilyPalette dark();
};

// The palette of the FamilyLookAndFeel the component paints with, or the
// light palette when it paints with any other look-and-feel.
const FamilyPalette& familyPalette (const juce::Component& component);
