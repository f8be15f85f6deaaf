#include "family/SettingsFileCheck.h"

#include "family/StateText.h"

#include <expat.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int mostSetAsideNames = 100;

struct Check
{
    XML_Parser parser = nullptr;
    const juce::StringArray* stateKeys = nullptr; // null for a value that holds XML of its own
    int depth = 0, elements = 0;
    std::string fault;
    std::vector<std::string> xmlValues; // checked after the file, one level down

    void refuse (std::string why)
    {
        if (fault.empty())
            fault = std::move (why);
        XML_StopParser (parser, XML_FALSE);
    }
};

// JUCE's PropertiesFile parses every value that starts like XML, when it
// saves the file and when it is asked for one as XML.
bool looksLikeXml (const char* value)
{
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n')
        ++value;
    return *value == '<';
}

void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
{
    auto& check = *static_cast<Check*> (user);
    if (++check.depth > family::maxSettingsDepth)
        return check.refuse ("nested deeper than " + std::to_string (family::maxSettingsDepth) + " levels");
    if (++check.elements > family::maxSettingsElements)
        return check.refuse ("more than " + std::to_string (family::maxSettingsElements) + " elements");

    const bool file = check.stateKeys != nullptr;
    if (file && check.depth == 1 && std::strcmp (name, "PROPERTIES") != 0)
        return check.refuse ("not a settings file");

    const bool value = file && check.depth == 2 && std::strcmp (name, "VALUE") == 0;
    const char* key = nullptr;
    const char* text = nullptr;
    for (; *attributes != nullptr; attributes += 2)
    {
        if (value && std::strcmp (attributes[0], "name") == 0)
            key = attributes[1];
        else if (value && std::strcmp (attributes[0], "val") == 0)
            text = attributes[1];
        if (file && looksLikeXml (attributes[1]))
            check.xmlValues.emplace_back (attributes[1]);
    }
    if (key != nullptr && check.stateKeys->contains (juce::String::fromUTF8 (key))
        && (text == nullptr || ! family::StateText::isWellFormed (text, std::strlen (text))))
        check.refuse ("a damaged plug-in state");
}

void XMLCALL endElement (void* user, const XML_Char*)
{
    --static_cast<Check*> (user)->depth;
}

// Entities declared in a document type can grow without bound in JUCE's parser.
void XMLCALL refuseDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Check*> (user)->refuse ("a document type declaration");
}

std::string checkXml (const char* text, std::size_t length, const juce::StringArray* stateKeys)
{
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (
        XML_ParserCreate ("UTF-8"),
        &XML_ParserFree);
    if (parser == nullptr)
        return "no memory to check it";

    Check check;
    check.parser = parser.get();
    check.stateKeys = stateKeys;
    XML_SetUserData (parser.get(), &check);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), refuseDoctype);

    const bool parsed = XML_Parse (parser.get(), text, (int) length, XML_TRUE) == XML_STATUS_OK;
    if (! check.fault.empty())
        return check.fault;
    if (! parsed)
        return "XML that is not well-formed: " + std::string (XML_ErrorString (XML_GetErrorCode (parser.get())))
               + " on line " + std::to_string (XML_GetCurrentLineNumber (parser.get()));

    for (const auto& value : check.xmlValues)
        if (const auto fault = checkXml (value.data(), value.size(), nullptr); ! fault.empty())
            return "a value of " + fault;
    return {};
}
} // namespace

namespace family
{
juce::String findSettingsFault (const juce::File& file, const juce::StringArray& stateKeys)
{
    if (! file.exists())
        return {};
    if (file.isDirectory())
        return "a folder";
    if (file.getSize() > maxSettingsBytes)
        return "larger than " + juce::String (maxSettingsBytes / 1024) + " KB";

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "unreadable";
    return juce::String::fromUTF8 (
        checkXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), &stateKeys).c_str());
}

SettingsFileStatus setAsideIfDamaged (const juce::File& file, const juce::StringArray& stateKeys, juce::String* notice)
{
    const auto fault = findSettingsFault (file, stateKeys);
    if (fault.isEmpty())
        return SettingsFileStatus::usable;

    // Only a file is moved; whatever else took its name is left where it is.
    juce::File aside;
    for (int n = 1; file.existsAsFile() && n <= mostSetAsideNames && aside == juce::File(); ++n)
    {
        const auto candidate =
            file.getSiblingFile (file.getFileName() + ".damaged" + (n == 1 ? juce::String() : "-" + juce::String (n)));
        if (! candidate.exists())
            aside = candidate;
    }

    const bool moved = aside != juce::File() && file.moveFileTo (aside);
    const auto message =
        "The settings file " + file.getFullPathName() + " cannot be used (" + fault + "); "
        + (moved ? "it was moved to " + aside.getFullPathName() + " and default settings are used"
                 : juce::String ("it could not be moved aside, so default settings are used and none are saved"));
    std::cerr << "RO Dizedad: " << message << std::endl;
    if (notice != nullptr)
        *notice = message + ".";
    return moved ? SettingsFileStatus::setAside : SettingsFileStatus::unusable;
}
} // namespace family
