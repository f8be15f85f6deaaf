/*
 * Turns a juce::var into indented JSON text. writeValue checks the var's kind, writes a scalar
 * directly, and recurses into arrays and dynamic objects, indenting each nesting level two spaces
 * deeper; writeString escapes every string value and every property name. A double that is not
 * finite, a void or undefined var, and any kind with no JSON form are all written as null.
 */
#include "tools/render/report/JsonText.h"

#include <cmath>

namespace render
{
namespace
{
// Spaces added per nesting level, so an element two levels down starts with four spaces.
constexpr int indentSize = 2;

void writeString (juce::String& out, const juce::String& text)
{
    out << '"';
    // getAndAdvance yields whole code points, so a character outside ASCII is compared and copied
    // as one unit, not byte by byte.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\b':
                out << "\\b";
                break;
            case '\f':
                out << "\\f";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out << juce::String::charToString (c);
        }
    }
    out << '"';
}

void writeValue (juce::String& out, const juce::var& value, int indent)
{
    // Every array element and object property starts on its own line, indented by the given number
    // of spaces.
    const auto newLineAt = [&out] (int spaces) { out << "\n" << juce::String::repeatedString (" ", spaces); };

    if (value.isString())
        writeString (out, value.toString());
    else if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << ((bool) value ? "true" : "false");
    else if (value.isDouble())
        out << (std::isfinite ((double) value) ? value.toString() : juce::String ("null"));
    else if (value.isInt() || value.isInt64())
        out << value.toString();
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            newLineAt (indent + indentSize);
            writeValue (out, array->getReference (i), indent + indentSize);
            // A comma follows every element except the last.
            if (i < array->size() - 1)
                out << ',';
        }
        // An empty array stays "[]" on one line; a non-empty one closes on a new line at the
        // parent's indent.
        if (! array->isEmpty())
            newLineAt (indent);
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out << '{';
        for (int i = 0; i < properties.size(); ++i)
        {
            newLineAt (indent + indentSize);
            writeString (out, properties.getName (i).toString());
            out << ": ";
            writeValue (out, properties.getValueAt (i), indent + indentSize);
            if (i < properties.size() - 1)
                out << ',';
        }
        if (properties.size() > 0)
            newLineAt (indent);
        out << '}';
    }
    else
        out << "null"; // methods and binary data have no JSON form
}
} // namespace

// Starts at indent zero, so the closing bracket of the top-level value sits at column zero.
juce::String jsonText (const juce::var& value)
{
    juce::String out;
    writeValue (out, value, 0);
    return out;
}
} // namespace render
