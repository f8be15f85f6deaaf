/*
 * Loads a VST3 bundle's Linux module and reads its factory: the vendor fields, every class the
 * factory describes with its extended info where IPluginFactory2 is offered, and the program names
 * of the first program list. readFactory drives the whole sequence: find and open the module,
 * resolve its three entry points, call ModuleEntry, read through the factory, release it and call
 * ModuleExit. readClasses must run before readProgramLists, which looks up the audio component and
 * controller among the classes it collected, creates both, connects them as a host would, and
 * tears everything down in reverse order. formatClassId turns a 16-byte class id into text for
 * display.
 */
#include "tools/render/hosting/FactoryInfo.h"

#include "family/OutsideText.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace render
{
namespace
{
using GetFactoryFn = Steinberg::IPluginFactory* (*) ();
// Linux modules must be entered before the factory is asked for and left after.
using ModuleEntryFn = bool (*) (void*);
using ModuleExitFn = bool (*)();

juce::String fromFixed (const char* text, std::size_t size)
{
    // The SDK's fixed-size char fields need not end in a terminator, so the length is capped at
    // the array's size.
    return family::textFromBytes (text, ::strnlen (text, size));
}

template <typename Interface>
Interface* queryInterface (Steinberg::FUnknown* object, const Steinberg::TUID iid)
{
    // A successful query hands back a reference the caller must release.
    void* result = nullptr;
    if (object->queryInterface (iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

constexpr const char* componentCategory = kVstAudioEffectClass;
constexpr const char* controllerCategory = kVstComponentControllerClass;

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // String128 holds UTF-16 text; it is read up to its terminator.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

template <typename Interface>
Interface* create (Steinberg::IPluginFactory& factory, const FactoryClass* entry, const Steinberg::TUID iid)
{
    if (entry == nullptr)
        return nullptr;
    void* object = nullptr;
    Steinberg::TUID cid;
    // The class id stored in FactoryClass is copied into the SDK's TUID form for createInstance.
    std::memcpy (cid, entry->classId.data(), sizeof (cid));
    if (factory.createInstance (cid, iid, &object) != Steinberg::kResultOk)
        return nullptr;
    // The created object carries a reference owned by the caller.
    return static_cast<Interface*> (object);
}

const FactoryClass* findClass (const FactoryInfo& info, const char* category)
{
    // Returns the first class whose category matches, or null, which create turns into a null
    // object.
    for (const auto& c : info.classes)
        if (c.category == category)
            return &c;
    return nullptr;
}

void readPrograms (Steinberg::Vst::IUnitInfo& units, FactoryInfo& info)
{
    info.hasUnitInfo = true;
    info.programListCount = units.getProgramListCount();
    Steinberg::Vst::ProgramListInfo list{};
    // Only the first program list is read; with none, or if its info cannot be had, the names stay
    // empty.
    if (info.programListCount <= 0 || units.getProgramListInfo (0, list) != Steinberg::kResultOk)
        return;
    for (Steinberg::int32 i = 0; i < list.programCount; ++i)
    {
        // Zeroed first, so a name the controller does not fill is still added, empty, keeping the
        // names in index order.
        Steinberg::Vst::String128 name{};
        units.getProgramName (list.id, i, name);
        info.programNames.add (fromString128 (name));
    }
}

// Creates the component and its controller, connects them as a host does,
// and asks the controller for its program lists.
void readProgramLists (Steinberg::IPluginFactory& factory, FactoryInfo& info)
{
    auto* component = create<Steinberg::Vst::IComponent> (factory,
                                                          findClass (info, componentCategory),
                                                          Steinberg::Vst::IComponent_iid);
    auto* controller = create<Steinberg::Vst::IEditController> (factory,
                                                                findClass (info, controllerCategory),
                                                                Steinberg::Vst::IEditController_iid);
    // Both objects are initialized with no host context; the program lists are read only when both
    // initialize.
    if (component != nullptr && controller != nullptr && component->initialize (nullptr) == Steinberg::kResultOk
        && controller->initialize (nullptr) == Steinberg::kResultOk)
    {
        auto* componentPoint =
            queryInterface<Steinberg::Vst::IConnectionPoint> (component, Steinberg::Vst::IConnectionPoint_iid);
        auto* controllerPoint =
            queryInterface<Steinberg::Vst::IConnectionPoint> (controller, Steinberg::Vst::IConnectionPoint_iid);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            // Connected both ways before the unit info is asked for, and disconnected in the
            // reverse order before terminate.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);

            if (auto* units = queryInterface<Steinberg::Vst::IUnitInfo> (controller, Steinberg::Vst::IUnitInfo_iid))
            {
                readPrograms (*units, info);
                units->release();
            }

            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        // Releases the references taken by queryInterface, whichever of the two were obtained.
        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();
        controller->terminate();
        component->terminate();
    }
    if (controller != nullptr)
        controller->release();
    if (component != nullptr)
        component->release();
}

void readClasses (Steinberg::IPluginFactory& factory, FactoryInfo& info)
{
    Steinberg::PFactoryInfo factoryInfo;
    // When the factory info is unavailable the vendor, url, email and flags in info keep their
    // previous values.
    if (factory.getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
    {
        info.vendor = fromFixed (factoryInfo.vendor, sizeof (factoryInfo.vendor));
        info.url = fromFixed (factoryInfo.url, sizeof (factoryInfo.url));
        info.email = fromFixed (factoryInfo.email, sizeof (factoryInfo.email));
        info.flags = factoryInfo.flags;
    }

    // IPluginFactory2 is optional; without it the classes carry only the basic info and hasInfo2
    // stays false.
    auto* factory2 = queryInterface<Steinberg::IPluginFactory2> (&factory, Steinberg::IPluginFactory2_iid);

    for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
    {
        FactoryClass entry;
        Steinberg::PClassInfo classInfo;
        // A class whose info cannot be read is skipped, so positions in info.classes need not
        // match the factory's indices.
        if (factory.getClassInfo (i, &classInfo) != Steinberg::kResultOk)
            continue;

        std::memcpy (entry.classId.data(), classInfo.cid, entry.classId.size());
        entry.cardinality = classInfo.cardinality;
        entry.category = fromFixed (classInfo.category, sizeof (classInfo.category));
        entry.name = fromFixed (classInfo.name, sizeof (classInfo.name));

        Steinberg::PClassInfo2 classInfo2;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &classInfo2) == Steinberg::kResultOk)
        {
            entry.hasInfo2 = true;
            entry.classFlags = classInfo2.classFlags;
            entry.subCategories = fromFixed (classInfo2.subCategories, sizeof (classInfo2.subCategories));
            entry.vendor = fromFixed (classInfo2.vendor, sizeof (classInfo2.vendor));
            entry.version = fromFixed (classInfo2.version, sizeof (classInfo2.version));
            entry.sdkVersion = fromFixed (classInfo2.sdkVersion, sizeof (classInfo2.sdkVersion));
        }

        info.classes.push_back (entry);
    }

    if (factory2 != nullptr)
        factory2->release();
}
} // namespace

juce::File moduleFileOf (const juce::File& bundle)
{
    // The module is expected at Contents/x86_64-linux/<bundle name>.so inside the bundle.
    return bundle.getChildFile ("Contents")
        .getChildFile ("x86_64-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

bool readFactory (const juce::File& bundle, FactoryInfo& info, juce::String& error)
{
    const auto moduleFile = moduleFileOf (bundle);
    if (! moduleFile.existsAsFile())
    {
        error = "no module at " + moduleFile.getFullPathName();
        return false;
    }

    juce::DynamicLibrary library;
    if (! library.open (moduleFile.getFullPathName()))
    {
        error = "cannot open " + moduleFile.getFullPathName();
        return false;
    }

    auto entry = reinterpret_cast<ModuleEntryFn> (library.getFunction ("ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitFn> (library.getFunction ("ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryFn> (library.getFunction ("GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        error = "the module lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return false;
    }

    // ModuleEntry is given the module's native handle; the early returns before this point and
    // this failure return without calling ModuleExit.
    if (! entry (library.getNativeHandle()))
    {
        error = "the module's ModuleEntry failed";
        return false;
    }

    bool ok = false;
    if (auto* factory = getFactory())
    {
        readClasses (*factory, info);
        readProgramLists (*factory, info);
        // The factory is released before ModuleExit, which is called on both paths once entry
        // succeeded; the library closes afterwards as it goes out of scope.
        factory->release();
        ok = true;
    }
    else
    {
        error = "GetPluginFactory returned no factory";
    }

    exit();
    return ok;
}

juce::String formatClassId (const std::array<std::uint8_t, 16>& id)
{
    juce::String hex, text;
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        hex << juce::String::toHexString ((int) id[i]).paddedLeft ('0', 2).toUpperCase();
        if (i % 4 == 3 && i + 1 < id.size())
            hex << ' ';
        // Example: bytes 41 42 00 7F begin the hex as "4142007F" and the text as "AB..", with a
        // space after every fourth byte except the last.
        text << (id[i] >= 0x20 && id[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) id[i]) : ".");
    }
    return hex + "  (" + text + ")";
}
} // namespace render
