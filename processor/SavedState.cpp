#include "processor/SavedState.h"

#include "family/SettingsFile.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
constexpr juce::uint32 magic = 0x21324356; // "VC2!"
constexpr int headerBytes = 8;

const juce::Identifier idKey ("id");
const juce::Identifier valueKey ("value");

//==============================================================================
// The checking pass: expat reads the whole text and the handlers stop it at
// the first thing a saved state never holds.
struct Check
{
    XML_Parser parser = nullptr;
    int depth = 0, elements = 0, attributes = 0;
    bool refused = false;

    void refuse()
    {
        refused = true;
        XML_StopParser (parser, XML_FALSE);
    }
};

// What JUCE's parser and ValueTree's identifiers take without surprises.
bool isPlainName (const XML_Char* name)
{
    const auto isLetter = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (! isLetter (*name))
        return false;
    for (++name; *name != 0; ++name)
        if (! isLetter (*name) && ! (*name >= '0' && *name <= '9') && std::strchr ("-.:", *name) == nullptr)
            return false;
    return true;
}

void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
{
    auto& check = *static_cast<Check*> (user);
    if (++check.depth > SavedState::maxDepth || ++check.elements > SavedState::maxElements || ! isPlainName (name))
        return check.refuse();

    for (; *attributes != nullptr; attributes += 2)
        if (++check.attributes > SavedState::maxAttributes || ! isPlainName (*attributes))
            return check.refuse();
}

void XMLCALL endElement (void* user, const XML_Char*)
{
    --static_cast<Check*> (user)->depth;
}

void XMLCALL refuseDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Check*> (user)->refuse();
}

void XMLCALL refuseInstruction (void* user, const XML_Char*, const XML_Char*)
{
    static_cast<Check*> (user)->refuse();
}

bool isWellFormedAndBounded (const char* text, std::size_t length)
{
    // The text is UTF-8 whatever its declaration says: that is how it is read.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (
        XML_ParserCreate ("UTF-8"),
        &XML_ParserFree);
    if (parser == nullptr)
        return false;

    Check check;
    check.parser = parser.get();
    XML_SetUserData (parser.get(), &check);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), refuseDoctype);
    XML_SetProcessingInstructionHandler (parser.get(), refuseInstruction);

    return XML_Parse (parser.get(), text, (int) length, XML_TRUE) == XML_STATUS_OK && ! check.refused;
}

//==============================================================================
// Numbers are read here, not by JUCE's string conversions, which take any
// exponent digits into an int.
std::optional<double> parseNumber (const char* begin, const char* end, const char** stop)
{
    double number = 0.0;
    const auto [ptr, error] = std::from_chars (begin, end, number);
    if (error != std::errc() || ! std::isfinite (number))
        return std::nullopt;
    *stop = ptr;
    return number;
}

// A number written as this plug-in writes one: kept as it is, so that a
// restored state saves back byte for byte.
bool isPlainNumber (const std::string& text, std::optional<double>& number)
{
    constexpr std::size_t longestPlain = 32;
    constexpr std::ptrdiff_t mostExponentDigits = 3;

    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* stop = nullptr;
    number = parseNumber (begin, end, &stop);
    if (! number.has_value() || stop != end || text.size() > longestPlain)
        return false;

    const auto exponent = text.find_first_of ("eE");
    if (exponent == std::string::npos)
        return true;
    const char* digits = begin + exponent + 1;
    if (digits != end && (*digits == '-' || *digits == '+'))
        ++digits;
    return end - digits <= mostExponentDigits;
}

// Any other text is read as JUCE reads a number (leading blanks and a plus
// sign skipped, anything after the number ignored), as a double.
std::optional<double> readLeniently (const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && juce::CharacterFunctions::isWhitespace (*begin))
        ++begin;
    if (begin != end && *begin == '+' && ++begin != end && *begin == '-')
        return std::nullopt;
    const char* stop = nullptr;
    return parseNumber (begin, end, &stop);
}

bool isNumeric (const juce::var& v)
{
    return v.isBool() || v.isInt() || v.isInt64() || v.isDouble();
}

void sanitiseValue (juce::ValueTree& child, const juce::RangedAudioParameter& parameter)
{
    const auto& stored = child.getProperty (valueKey);
    const auto& range = parameter.getNormalisableRange();

    std::optional<double> number;
    if (stored.isString())
    {
        const auto text = stored.toString().toStdString();
        if (isPlainNumber (text, number) && *number >= range.start && *number <= range.end)
            return;
        if (! number.has_value())
            number = readLeniently (text);
    }
    else if (isNumeric (stored))
    {
        number = (double) stored;
    }

    const double safe = number.has_value() && std::isfinite (*number)
                            ? juce::jlimit ((double) range.start, (double) range.end, *number)
                            : (double) parameter.convertFrom0to1 (parameter.getDefaultValue());
    child.setProperty (valueKey, safe, nullptr);
}

// True for "true", "yes" and a number with a digit other than 0, as JUCE
// reads a flag, without its int conversion.
bool readFlag (const juce::String& stored)
{
    const auto text = stored.trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;
    auto digits = text.getCharPointer();
    if (*digits == '-')
        ++digits;
    for (; digits.isDigit(); ++digits)
        if (*digits != '0')
            return true;
    return false;
}

void sanitiseFlag (juce::ValueTree& state, const juce::Identifier& key)
{
    const auto& stored = state.getProperty (key);
    if (stored.isVoid() || isNumeric (stored))
        return;
    if (stored.isString() && (stored.toString() == "0" || stored.toString() == "1"))
        return;
    state.setProperty (key, stored.isString() && readFlag (stored.toString()), nullptr);
}
} // namespace

namespace SavedState
{
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return nullptr;
    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;

    const char* text = bytes + headerBytes;
    auto textLength = std::min ((std::size_t) length, (std::size_t) (sizeInBytes - headerBytes));
    // Read as a string, the text ends at a zero byte (the one after it, when
    // the length field claims more than the blob holds).
    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, textLength)))
        textLength = (std::size_t) (zero - text);

    if (textLength == 0 || textLength > maxTextBytes || ! isWellFormedAndBounded (text, textLength))
        return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, (int) textLength));
}

void sanitise (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters)
{
    // The parameter tree takes a parameter's value from any child with its
    // id, whatever the child's type.
    for (auto child : state)
        if (child.hasProperty (valueKey))
            if (const auto* parameter = parameters.getParameter (child.getProperty (idKey).toString()))
                sanitiseValue (child, *parameter);

    sanitiseFlag (state, family::keys::darkMode);
    sanitiseFlag (state, family::keys::compact);
}
} // namespace SavedState
