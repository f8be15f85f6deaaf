/*
 * Builds the light and dark colour sets and hands each component the set of its look-and-feel,
 * falling back to a light set when the component paints with anything else.
 */
#include "family/FamilyPalette.h"

#include "family/FamilyLookAndFeel.h"

FamilyPalette FamilyPalette::light()
{
    FamilyPalette p;
    p.background = juce::Colour (0xFFF8F4EC);
    p.backgroundDeep = juce::Colour (0xFFEEE9DF);
    p.panel = juce::Colour (0xFFFDFBF6);
    // Fully transparent in light, so a sheen layer adds nothing there; the dark set uses a faint
    // white instead.
    p.sheen = juce::Colour (0x00000000);
    p.ink = juce::Colour (0xFF26231E);
    p.inkDim = juce::Colour (0xFF8F897E);
    p.line = juce::Colour (0xFFE6E0D4);
    p.accent = juce::Colour (0xFFEF7D2D);
    p.warn = juce::Colour (0xFFD8444F);
    p.onAccent = juce::Colour (0xFFFFFFFF);
    p.thumb = juce::Colour (0xFFFFFFFF);
    p.well = juce::Colour (0xFFEDE8DE);
    p.raised = juce::Colour (0xFFFFFFFF);
    p.leaf = juce::Colour (0xFF5F9A48);
    p.shadowStrength = 1.0f;
    return p;
}

FamilyPalette FamilyPalette::dark()
{
    FamilyPalette p;
    p.background = juce::Colour (0xFF1F1D1A);
    p.backgroundDeep = juce::Colour (0xFF151412);
    p.panel = juce::Colour (0xFF2A2724);
    p.sheen = juce::Colour (0x0FFFFFFF);
    p.ink = juce::Colour (0xFFEFECE6);
    p.inkDim = juce::Colour (0xFF958E83);
    p.line = juce::Colour (0xFF3B3833);
    p.accent = juce::Colour (0xFFFF9447);
    p.warn = juce::Colour (0xFFFF6B7A);
    p.onAccent = juce::Colour (0xFF1F1005);
    p.thumb = juce::Colour (0xFFF2F3F5);
    p.well = juce::Colour (0xFF1B1A17);
    p.raised = juce::Colour (0xFF403C36);
    p.leaf = juce::Colour (0xFF86C065);
    // Multiplies handle shadow opacity in the look-and-feel's drawHandle, before its 0.6 cap.
    p.shadowStrength = 3.2f;
    return p;
}

const FamilyPalette& familyPalette (const juce::Component& component)
{
    // Returns a reference into the look-and-feel, so a later setDark changes what holders of the
    // reference see.
    if (auto* laf = dynamic_cast<const FamilyLookAndFeel*> (&component.getLookAndFeel()))
        return laf->palette;

    // Built once on first use; the reference stays valid for the rest of the program.
    static const FamilyPalette fallback = FamilyPalette::light();
    return fallback;
}
