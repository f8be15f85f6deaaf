/*
 * Loads a VST3 module directly with DynamicLibrary, outside JUCE's hosting, and calls its
 * platform's entry function. It then turns the factory's info into "key: value" lines, together
 * with each class's PClassInfo and, when the factory offers it, PClassInfo2. describeFactory does
 * the open, entry, factory query, release and exit in that order, while describe only reads a
 * factory it is handed. fromFixed and hexOf turn the SDK's fixed char arrays and raw TUID bytes
 * into text.
 */
#include "FactoryDump.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstring>
#include <utility>

namespace bundlehost
{
namespace
{
using GetFactoryFn = Steinberg::IPluginFactory* (*) ();
// Linux modules are entered with their handle, Windows ones without; both
// are left after the factory is released.
using LinuxEntryFn = bool (*) (void*);
using WindowsEntryFn = bool (*)();
using ExitFn = bool (*)();

// The SDK's string fields are fixed arrays that need not end in a zero, so the length stops at the
// first zero or at size; a char[8] holding "abc" and then zeros gives 3 characters.
juce::String fromFixed (const char* text, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && text[length] != 0)
        ++length;
    return juce::String::fromUTF8 (text, (int) length);
}

// A class ID as hosts print and store it. Windows keeps the 16 bytes in the
// layout of a COM GUID (the first three fields little-endian), so the same
// class ID has other bytes there than on Linux.
juce::String hexOf (const Steinberg::TUID id)
{
    unsigned char bytes[16];
    std::memcpy (bytes, id, sizeof (bytes));
#if JUCE_WINDOWS
    // Reverses the first 4-byte field and each of the next two 2-byte fields: bytes 01 02 03 04 05
    // 06 07 08 read as 04 03 02 01 06 05 08 07, and the last eight bytes stay as they are.
    std::swap (bytes[0], bytes[3]);
    std::swap (bytes[1], bytes[2]);
    std::swap (bytes[4], bytes[5]);
    std::swap (bytes[6], bytes[7]);
#endif
    juce::String hex;
    for (const auto byte : bytes)
        hex << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    return hex;
}

void describe (Steinberg::IPluginFactory& factory, juce::StringArray& lines)
{
    Steinberg::PFactoryInfo info;
    if (factory.getFactoryInfo (&info) == Steinberg::kResultOk)
    {
        lines.add ("factory.vendor: " + fromFixed (info.vendor, sizeof (info.vendor)));
        lines.add ("factory.url: " + fromFixed (info.url, sizeof (info.url)));
        lines.add ("factory.email: " + fromFixed (info.email, sizeof (info.email)));
        lines.add ("factory.flags: " + juce::String (info.flags));
    }

    void* factory2Pointer = nullptr;
    // queryInterface leaves the pointer null when the factory lacks IPluginFactory2, which skips
    // every PClassInfo2 line; on success it holds a reference that is released at the end.
    factory.queryInterface (Steinberg::IPluginFactory2_iid, &factory2Pointer);
    auto* factory2 = static_cast<Steinberg::IPluginFactory2*> (factory2Pointer);

    for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
    {
        const auto key = "class." + juce::String (i) + ".";
        Steinberg::PClassInfo classInfo;
        // A class whose info cannot be read is skipped, but the other keys keep their own indices,
        // so the numbering can have gaps.
        if (factory.getClassInfo (i, &classInfo) != Steinberg::kResultOk)
            continue;
        lines.add (key + "cid: " + hexOf (classInfo.cid));
        lines.add (key + "name: " + fromFixed (classInfo.name, sizeof (classInfo.name)));
        lines.add (key + "category: " + fromFixed (classInfo.category, sizeof (classInfo.category)));
        lines.add (key + "cardinality: " + juce::String (classInfo.cardinality));

        Steinberg::PClassInfo2 info2;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            lines.add (key + "subcategories: " + fromFixed (info2.subCategories, sizeof (info2.subCategories)));
            lines.add (key + "vendor: " + fromFixed (info2.vendor, sizeof (info2.vendor)));
            lines.add (key + "version: " + fromFixed (info2.version, sizeof (info2.version)));
            lines.add (key + "sdk: " + fromFixed (info2.sdkVersion, sizeof (info2.sdkVersion)));
            lines.add (key + "flags: " + juce::String (info2.classFlags));
        }
    }

    if (factory2 != nullptr)
        factory2->release();
}
} // namespace

juce::File moduleFileOf (const juce::File& bundle)
{
#if JUCE_WINDOWS
    // The Windows module carries the bundle's full name, as in
    // Foo.vst3/Contents/x86_64-win/Foo.vst3, while on Linux it is
    // Foo.vst3/Contents/x86_64-linux/Foo.so.
    const char* folder = "x86_64-win";
    const auto name = bundle.getFileName();
#else
    const char* folder = "x86_64-linux";
    const auto name = bundle.getFileNameWithoutExtension() + ".so";
#endif
    return bundle.getChildFile ("Contents").getChildFile (folder).getChildFile (name);
}

bool describeFactory (const juce::File& bundle, juce::StringArray& lines, juce::String& error)
{
    const auto module = moduleFileOf (bundle);
    juce::DynamicLibrary library;
    if (! module.existsAsFile() || ! library.open (module.getFullPathName()))
    {
        error = "cannot open the module " + module.getFullPathName();
        return false;
    }

    auto getFactory = reinterpret_cast<GetFactoryFn> (library.getFunction ("GetPluginFactory"));
#if JUCE_WINDOWS
    auto entry = reinterpret_cast<WindowsEntryFn> (library.getFunction ("InitDll"));
    auto exit = reinterpret_cast<ExitFn> (library.getFunction ("ExitDll"));
    // A module without InitDll counts as entered; on Linux ModuleEntry must exist and receives the
    // native library handle.
    const bool entered = entry == nullptr || entry();
#else
    auto entry = reinterpret_cast<LinuxEntryFn> (library.getFunction ("ModuleEntry"));
    auto exit = reinterpret_cast<ExitFn> (library.getFunction ("ModuleExit"));
    const bool entered = entry != nullptr && entry (library.getNativeHandle());
#endif
    if (getFactory == nullptr || ! entered)
    {
        error = "the module's entry points failed";
        return false;
    }

    bool ok = false;
    if (auto* factory = getFactory())
    {
        describe (*factory, lines);
        // The factory is released before the module's exit function runs, and the library closes
        // only when library goes out of scope after that.
        factory->release();
        ok = true;
    }
    else
    {
        error = "GetPluginFactory returned no factory";
    }
    // Exit runs whether or not a factory came back, since the entry function has already succeeded
    // by this point.
    if (exit != nullptr)
        exit();
    return ok;
}
} // namespace bundlehost
