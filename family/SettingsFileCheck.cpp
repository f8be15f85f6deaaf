/*
 * Checks a settings file before JUCE reads it. readSettingsBytes loads the bytes only from a
 * regular file within maxSettingsBytes, and checkXml runs them through expat, whose handlers share
 * one Check through the parser's user data. Those handlers limit depth and element count, require
 * a PROPERTIES root, refuse any document type declaration, and test the values under the given
 * state keys with StateText. Attribute values that begin like XML are collected and checked again
 * afterwards. setAsideIfDamaged builds on findSettingsFault, moving a damaged regular file to the
 * first free ".damaged" name and reporting the outcome.
 */
#include "family/SettingsFileCheck.h"

#include "family/OutsideText.h"

#include "family/StateText.h"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// The search for a free name stops at ".damaged-100"; when every name is taken, nothing is moved
// and the file counts as unusable.
constexpr int mostSetAsideNames = 100;

struct Check
{
    // The parser being run, so that refuse can stop it from inside a handler.
    XML_Parser parser = nullptr;
    const juce::StringArray* stateKeys = nullptr; // null for a value that holds XML of its own
    int depth = 0, elements = 0;
    std::string fault;
    std::vector<std::string> xmlValues; // checked after the file, one level down

    // Only the first reason is kept. Stopping the parser makes XML_Parse fail, and checkXml
    // reports this reason in place of expat's own error.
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
    // Leading whitespace is skipped, so " <a/>" counts as XML while "x<a/>" does not.
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n')
        ++value;
    return *value == '<';
}

void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
{
    auto& check = *static_cast<Check*> (user);
    // depth rises here and falls in endElement, so it is the current nesting level, while elements
    // only grows; with a limit of 32, the 33rd nested element is refused.
    if (++check.depth > family::maxSettingsDepth)
        return check.refuse ("nested deeper than " + std::to_string (family::maxSettingsDepth) + " levels");
    if (++check.elements > family::maxSettingsElements)
        return check.refuse ("more than " + std::to_string (family::maxSettingsElements) + " elements");

    const bool file = check.stateKeys != nullptr;
    if (file && check.depth == 1 && std::strcmp (name, "PROPERTIES") != 0)
        return check.refuse ("not a settings file");

    // Only a VALUE element directly under PROPERTIES has its name and val read as a setting.
    const bool value = file && check.depth == 2 && std::strcmp (name, "VALUE") == 0;
    const char* key = nullptr;
    const char* text = nullptr;
    // expat passes attributes as name, value pairs ending with a null name, hence the step of two.
    for (; *attributes != nullptr; attributes += 2)
    {
        if (value && std::strcmp (attributes[0], "name") == 0)
            key = attributes[1];
        else if (value && std::strcmp (attributes[0], "val") == 0)
            text = attributes[1];
        // Any attribute of any element in the file is queued when it starts like XML, not only a
        // val.
        if (file && looksLikeXml (attributes[1]))
            check.xmlValues.emplace_back (attributes[1]);
    }
    // key is set only inside a top-level VALUE, so stateKeys is non-null here. A state key with no
    // val, or with text StateText rejects, refuses the whole file.
    if (key != nullptr && check.stateKeys->contains (family::textFromBytes (key))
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
    // The deleter frees the parser on every return, including those from the nested checks below.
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

    // The whole text goes in one call marked final. Its length fits an int because
    // readSettingsBytes keeps it within maxSettingsBytes.
    const bool parsed = XML_Parse (parser.get(), text, (int) length, XML_TRUE) == XML_STATUS_OK;
    if (! check.fault.empty())
        return check.fault;
    if (! parsed)
        return "XML that is not well-formed: " + std::string (XML_ErrorString (XML_GetErrorCode (parser.get())))
               + " on line " + std::to_string (XML_GetCurrentLineNumber (parser.get()));

    // Each queued value gets a fresh parser with null stateKeys. It keeps the depth, count and
    // doctype rules but needs no PROPERTIES root and queues nothing further, so the check goes one
    // level down only.
    for (const auto& value : check.xmlValues)
        if (const auto fault = checkXml (value.data(), value.size(), nullptr); ! fault.empty())
            return "a value of " + fault;
    return {};
}
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
// Closes the descriptor on every return path of readSettingsBytes.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};
#endif

bool isRegularFile (const juce::File& file)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    struct stat info
    {
    };
    // stat follows links, so a link to a regular file counts as one.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
#else
    return file.existsAsFile();
#endif
}

juce::String tooLarge()
{
    // With maxSettingsBytes at 1 << 20 this reads "larger than 1024 KB".
    return "larger than " + juce::String (family::maxSettingsBytes / 1024) + " KB";
}
} // namespace

namespace family
{
juce::String readSettingsBytes (const juce::File& file, juce::MemoryBlock& bytes)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    // Opened without waiting, so that a named pipe cannot hold the caller
    // until a writer comes, and checked on the descriptor itself, so that
    // nothing swapped in after the check is read instead; a device such as
    // /dev/zero would otherwise be read for ever.
    const Descriptor opened{ ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    const auto fd = opened.fd;
    // A missing file is no fault and leaves bytes empty; any other failure to open is.
    if (fd < 0)
        return errno == ENOENT ? juce::String() : "unreadable";

    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        return "unreadable";
    if (S_ISDIR (info.st_mode))
        return "a folder";
    if (! S_ISREG (info.st_mode))
        return S_ISFIFO (info.st_mode) ? "a named pipe, not a file" : "a device or socket, not a file";
    if (info.st_size > maxSettingsBytes)
        return tooLarge();

    // Read to one byte past the bound, in case the file grew since fstat.
    bytes.setSize ((size_t) maxSettingsBytes + 1);
    size_t total = 0;
    // read may return fewer bytes than asked for or be interrupted, so the loop continues until
    // end of file or a full buffer.
    while (total < bytes.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "unreadable";
        if (n == 0)
            break;
        total += (size_t) n;
    }
    // More than the bound means the file grew after fstat.
    if (total > (size_t) maxSettingsBytes)
        return tooLarge();
    bytes.setSize (total);
    return {};
#else
    if (file.isDirectory())
        return "a folder";
    if (file.getSize() > maxSettingsBytes)
        return tooLarge();
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return "unreadable";
    bytes.reset();
    // At most maxSettingsBytes + 1 bytes are read, so a result above the bound shows the file is
    // too large even if getSize said otherwise.
    if (in.readIntoMemoryBlock (bytes, maxSettingsBytes + 1) > (size_t) maxSettingsBytes)
        return tooLarge();
    return {};
#endif
}

juce::String findSettingsFault (const juce::File& file, const juce::StringArray& stateKeys)
{
    // A missing path is no fault: every key takes its default.
    if (! file.exists())
        return {};

    juce::MemoryBlock bytes;
    if (const auto fault = readSettingsBytes (file, bytes); fault.isNotEmpty())
        return fault;
    return textFromBytes (checkXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), &stateKeys));
}

SettingsFileStatus setAsideIfDamaged (const juce::File& file, const juce::StringArray& stateKeys, juce::String* notice)
{
    const auto fault = findSettingsFault (file, stateKeys);
    if (fault.isEmpty())
        return SettingsFileStatus::usable;

    // Only a file is moved; whatever else took its name is left where it is.
    juce::File aside;
    // The first free name wins. With ".damaged" and ".damaged-2" taken, the file goes to
    // ".damaged-3". Nothing is tried when the path is not a regular file.
    for (int n = 1; isRegularFile (file) && n <= mostSetAsideNames && aside == juce::File(); ++n)
    {
        const auto candidate =
            file.getSiblingFile (file.getFileName() + ".damaged" + (n == 1 ? juce::String() : "-" + juce::String (n)));
        if (! candidate.exists())
            aside = candidate;
    }

    // When no name was free or the move fails, moved is false and the status below is unusable.
    const bool moved = aside != juce::File() && file.moveFileTo (aside);
    const auto message =
        "The settings file " + file.getFullPathName() + " cannot be used (" + fault + "); "
        + (moved ? "it was moved to " + aside.getFullPathName() + " and default settings are used"
                 : juce::String (isRegularFile (file) ? "it could not be moved aside" : "it is left where it is")
                       + ", so default settings are used and none are saved");
    std::cerr << "RO Dizedad: " << message << std::endl;
    if (notice != nullptr)
        *notice = message + ".";
    return moved ? SettingsFileStatus::setAside : SettingsFileStatus::unusable;
}
} // namespace family
