#pragma once

#include <juce_core/juce_core.h>

namespace render
{
// A value as JSON text (RFC 8259), laid out as JUCE lays it out. JUCE's own
// writer puts BEL as "\a", which no JSON parser takes, so a name with one
// made the whole report unreadable. Every control character is written as
// \u00XX (or \n, \t and the like), U+2028 and U+2029 too, so that the text is
// also safe inside a script; a number that is not finite is written as null.
juce::String jsonText (const juce::var& value);
} // namespace render
