#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <memory>

// Reading a saved state back. Whatever a host hands over is outside input: a
// project file may be damaged or crafted, so nothing reaches JUCE's XML
// parser before a parser built for hostile input has checked it.
namespace SavedState
{
// A state as this plug-in writes it is about 1 KB, two levels deep, with
// sixteen elements; these leave room for far larger ones from later builds.
inline constexpr std::size_t maxTextBytes = 64 * 1024;
inline constexpr int maxDepth = 16;
inline constexpr int maxElements = 1024;
inline constexpr int maxAttributes = 4096;

// The XML document of a blob ("VC2!", the text's length as a little-endian
// 32-bit integer, the text, a zero byte), or nullptr when the blob is not
// one to trust: a wrong magic or length, text that is not well-formed UTF-8
// XML, a document type or processing instruction, a name outside ASCII
// letters, digits and "_-.:", or a document beyond the bounds above.
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

// Makes a restored tree safe to hand to the parameters: every stored
// parameter value that is not a finite number becomes the parameter's
// default, one outside the parameter's range is clamped into it, and the
// view flags read as plain on/off values.
void sanitise (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters);
} // namespace SavedState
