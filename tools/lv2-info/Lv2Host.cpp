/*
 * Implements a small LV2 host on lilv. World loads either all installed bundles or the core
 * specifications plus one bundle, and describe turns a lilv plug-in into a PluginInfo of ports,
 * units, properties and scale points. Instance uses that description to build its option and
 * feature lists and one buffer per port, then instantiates, connects every port and activates. run
 * copies stereo audio in and out around lilv_instance_run. Saving and restoring go through lilv's
 * state functions, with portValue and setPortValue bridging control ports to the per-port floats.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace lv2host
{
namespace
{
constexpr const char* doapRelease = "http://usefulinc.com/ns/doap#release";
constexpr const char* doapRevision = "http://usefulinc.com/ns/doap#revision";
constexpr const char* stateUri = "urn:orvo-lv2-host:state";
// The per-port atom buffer size: 65536 bytes, held as 8192 uint64 values so the atoms are 8-byte
// aligned.
constexpr size_t atomBufferBytes = 65536;

// lilv nodes own their memory; these free them on every path.
struct NodeDeleter
{
    void operator() (LilvNode* n) const { lilv_node_free (n); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct NodesDeleter
{
    void operator() (LilvNodes* n) const { lilv_nodes_free (n); }
};
using Nodes = std::unique_ptr<LilvNodes, NodesDeleter>;

// The returned node owns the lilv URI and frees it when it goes out of scope.
Node uri (LilvWorld* world, const char* text)
{
    return Node (lilv_new_uri (world, text));
}

std::string asString (const LilvNode* node)
{
    // A null node reads as an empty string, so a missing name, author or label becomes "".
    return node != nullptr ? lilv_node_as_string (node) : "";
}
} // namespace

//==============================================================================
UridMap::UridMap()
{
    // The handles point at this object, so the map and unmap features are valid only while this
    // UridMap stays where it is. The capture-free lambdas convert to the plain function pointers
    // LV2 expects.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle self, const char* text) { return static_cast<UridMap*> (self)->map (text); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle self, LV2_URID id) { return static_cast<UridMap*> (self)->unmap (id); };
}

// Gives URIs IDs from 1 in the order they are first seen. The first URI gets 1 and the second gets
// 2, and mapping a URI again returns its existing ID. Lookup uses a string_view, so no key is
// copied.
LV2_URID UridMap::map (const char* text)
{
    if (const auto it = ids.find (std::string_view (text)); it != ids.end())
        return it->second;
    uris.push_back (text);
    return ids.emplace (text, (LV2_URID) uris.size()).first->second;
}

const char* UridMap::unmap (LV2_URID id) const
{
    // Returns null for 0 and for any ID never handed out. Otherwise the ID is an index into uris,
    // offset by one.
    return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
}

//==============================================================================
World::World()
    : world (lilv_world_new())
{
}

World::~World()
{
    lilv_world_free (world);
}

void World::loadInstalled()
{
    lilv_world_load_all (world);
}

void World::loadBundle (const std::string& folder)
{
    // The plug-in classes are defined by LV2's core bundle, which hosts find
    // on the LV2 path; without it every plug-in's class reads as "Plugin".
    std::string searchPath = std::getenv ("LV2_PATH") != nullptr ? std::getenv ("LV2_PATH") : "";
    // Standard folders are tried after LV2_PATH's entries. Splitting on ':' below takes each entry
    // in turn, and for the last entry find returns npos, which min caps at the string's end.
    searchPath += ":/usr/local/lib/lv2:/usr/lib/lv2";
    for (size_t start = 0; start < searchPath.size();)
    {
        const auto end = std::min (searchPath.find (':', start), searchPath.size());
        const auto core = searchPath.substr (start, end - start) + "/core.lv2/";
        start = end + 1;
        // Relative entries are skipped. The first folder whose core.lv2 has a manifest.ttl is
        // loaded, and the search stops there.
        if (core.front() == '/' && std::ifstream (core + "manifest.ttl").good())
        {
            const Node coreBundle (lilv_new_file_uri (world, nullptr, core.c_str()));
            lilv_world_load_bundle (world, coreBundle.get());
            break;
        }
    }
    lilv_world_load_specifications (world);
    lilv_world_load_plugin_classes (world);
    auto path = folder;
    // lilv takes a bundle as a directory URI ending in a slash, so one is added when missing.
    if (path.empty() || path.back() != '/')
        path += '/';
    const Node bundle (lilv_new_file_uri (world, nullptr, path.c_str()));
    lilv_world_load_bundle (world, bundle.get());
}

const LilvPlugin* World::find (const std::string& pluginUri) const
{
    const auto node = uri (world, pluginUri.c_str());
    return lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node.get());
}

// Returns the first object of the subject/predicate pair, or "" when there is none. lilv_world_get
// gives a new node, which is freed here.
std::string World::text (const LilvNode* subject, const char* predicate) const
{
    const auto p = uri (world, predicate);
    const Node value (lilv_world_get (world, subject, p.get(), nullptr));
    return asString (value.get());
}

PluginInfo World::describe (const LilvPlugin* plugin) const
{
    PluginInfo info;
    const auto* subject = lilv_plugin_get_uri (plugin);
    info.uri = asString (subject);
    info.bundle = asString (lilv_plugin_get_bundle_uri (plugin));
    const Node name (lilv_plugin_get_name (plugin));
    info.name = asString (name.get());
    const Node author (lilv_plugin_get_author_name (plugin));
    info.author = asString (author.get());
    if (const auto* pluginClass = lilv_plugin_get_class (plugin))
        info.pluginClass = asString (lilv_plugin_class_get_label (pluginClass));
    {
        // The version is read through two links: the plug-in's doap:release node, then that node's
        // doap:revision.
        const auto release = uri (world, doapRelease);
        const Node node (lilv_world_get (world, subject, release.get(), nullptr));
        if (node != nullptr)
            info.version = text (node.get(), doapRevision);
    }

    const auto inputClass = uri (world, LV2_CORE__InputPort);
    const auto audioClass = uri (world, LV2_CORE__AudioPort);
    const auto controlClass = uri (world, LV2_CORE__ControlPort);
    const auto atomClass = uri (world, LV2_ATOM__AtomPort);
    const auto unitKey = uri (world, LV2_UNITS__unit);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        PortInfo p;
        p.symbol = asString (lilv_port_get_symbol (plugin, port));
        const Node portName (lilv_port_get_name (plugin, port));
        p.name = asString (portName.get());
        p.isInput = lilv_port_is_a (plugin, port, inputClass.get());
        p.isAudio = lilv_port_is_a (plugin, port, audioClass.get());
        p.isControl = lilv_port_is_a (plugin, port, controlClass.get());
        p.isAtom = lilv_port_is_a (plugin, port, atomClass.get());
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // The three nodes come back owned by the caller and are freed just below. Any bound the
        // plug-in leaves out reads as 0.
        lilv_port_get_range (plugin, port, &def, &min, &max);
        p.defaultValue = def != nullptr ? lilv_node_as_float (def) : 0.0f;
        p.minimum = min != nullptr ? lilv_node_as_float (min) : 0.0f;
        p.maximum = max != nullptr ? lilv_node_as_float (max) : 0.0f;
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);

        const Nodes units (lilv_port_get_value (plugin, port, unitKey.get()));
        if (units != nullptr && lilv_nodes_size (units.get()) > 0)
        {
            const auto unit = asString (lilv_nodes_get_first (units.get()));
            // Only units from the LV2 units namespace are kept, as their local name. For example,
            // the units namespace followed by "db" gives "db". Other URIs leave unit empty.
            if (unit.rfind (LV2_UNITS_PREFIX, 0) == 0)
                p.unit = unit.substr (std::strlen (LV2_UNITS_PREFIX));
        }
        const Nodes properties (lilv_port_get_properties (plugin, port));
        LILV_FOREACH (nodes, it, properties.get())
        {
            const std::string property = asString (lilv_nodes_get (properties.get(), it));
            // Keeps the text after the last '#' or '/', so a property ending in "#toggled" becomes
            // "toggled". With neither character present, npos + 1 is 0 and the whole string is
            // kept.
            p.properties.push_back (property.substr (property.find_last_of ("#/") + 1));
        }
        if (auto* points = lilv_port_get_scale_points (plugin, port))
        {
            LILV_FOREACH (scale_points, it, points)
            {
                const auto* point = lilv_scale_points_get (points, it);
                p.scalePoints.push_back ({ asString (lilv_scale_point_get_label (point)),
                                           lilv_node_as_float (lilv_scale_point_get_value (point)) });
            }
            lilv_scale_points_free (points);
        }
        // Scale points are put in ascending order of value, whatever order lilv listed them in.
        std::sort (p.scalePoints.begin(), p.scalePoints.end(), [] (auto& x, auto& y) { return x.value < y.value; });
        info.ports.push_back (p);
    }
    if (lilv_plugin_has_latency (plugin))
        info.latencyPort = (int) lilv_plugin_get_latency_port_index (plugin);

    const auto writable = uri (world, LV2_PATCH__writable);
    // Lists the parameter URIs the plug-in declares as patch:writable. These are separate from its
    // ports.
    const Nodes params (lilv_world_find_nodes (world, subject, writable.get(), nullptr));
    LILV_FOREACH (nodes, it, params.get())
    info.writableProperties.push_back (asString (lilv_nodes_get (params.get(), it)));
    return info;
}

bool PortInfo::has (const std::string& property) const
{
    return std::find (properties.begin(), properties.end(), property) != properties.end();
}

//==============================================================================
Instance::Instance (World& w, const LilvPlugin* p, int block, BlockLengthOption lengthOption)
    : world (w)
    , plugin (p)
    , info (w.describe (p))
    , maxBlock (block)
    , lengthAsInt (block)
    , lengthAsLong (block)
{
    // The block-length option's type and key follow the enum: Long or Int, and nominal or maximum
    // length. The value points at lengthAsInt or lengthAsLong, so these members must outlive the
    // plug-in's use of the options.
    const bool asLong =
        lengthOption == BlockLengthOption::maxAsLong || lengthOption == BlockLengthOption::nominalAsLong;
    const bool nominal =
        lengthOption == BlockLengthOption::nominalAsInt || lengthOption == BlockLengthOption::nominalAsLong;
    if (lengthOption != BlockLengthOption::none)
        options.push_back ({ LV2_OPTIONS_INSTANCE,
                             0,
                             urids.map (nominal ? LV2_BUF_SIZE__nominalBlockLength : LV2_BUF_SIZE__maxBlockLength),
                             asLong ? (uint32_t) sizeof (int64_t) : (uint32_t) sizeof (int32_t),
                             urids.map (asLong ? LV2_ATOM__Long : LV2_ATOM__Int),
                             asLong ? (const void*) &lengthAsLong : (const void*) &lengthAsInt });
    // The all-zero entry ends the options array.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    // The list is filled completely before any pointers are taken from it, so no later growth can
    // move what featureList points at.
    featureData = {
        { LV2_URID__map, urids.mapFeature() },
        { LV2_URID__unmap, urids.unmapFeature() },
        { LV2_OPTIONS__options, options.data() },
    };
    // Bounded block length is promised only when some block length was handed over.
    if (lengthOption != BlockLengthOption::none)
        featureData.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
    for (auto& f : featureData)
        featureList.push_back (&f);
    // The feature list passed to lilv must end in a null pointer.
    featureList.push_back (nullptr);

    const auto numPorts = info.ports.size();
    audio.resize (numPorts);
    controls.resize (numPorts);
    atoms.resize (numPorts);
    for (size_t i = 0; i < numPorts; ++i)
    {
        const auto& port = info.ports[i];
        if (port.isAudio)
        {
            // Each audio port gets maxBlock floats. audioIns and audioOuts record audio port
            // indices in port order, and run uses the first two of each.
            audio[i].assign ((size_t) block, 0.0f);
            (port.isInput ? audioIns : audioOuts).push_back ((int) i);
        }
        else if (port.isAtom)
        {
            // An empty sequence in, room for one out: enough for a plug-in
            // that declares atom ports it does not need.
            atoms[i].assign (atomBufferBytes / sizeof (uint64_t), 0);
            // An input atom's size is just the sequence body, which makes an empty sequence. An
            // output atom's size is the whole 65536-byte buffer minus the 8-byte atom header,
            // leaving 65528 bytes that the plug-in may fill.
            auto* atom = reinterpret_cast<LV2_Atom*> (atoms[i].data());
            atom->type = urids.map (port.isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
            atom->size = port.isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body)
                                      : (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));
        }
        else if (port.isControl)
            controls[i] = port.isInput ? port.defaultValue : 0.0f;
    }
}

std::unique_ptr<Instance> Instance::create (World& world,
                                            const LilvPlugin* plugin,
                                            double sampleRate,
                                            int maxBlock,
                                            std::string& error,
                                            BlockLengthOption lengthOption)
{
    std::unique_ptr<Instance> self (new Instance (world, plugin, maxBlock, lengthOption));
    // Instantiation gets the same feature list that saveState and restoreState pass later.
    self->instance = lilv_plugin_instantiate (plugin, sampleRate, self->features());
    if (self->instance == nullptr)
    {
        error = "lilv could not instantiate " + self->info.uri;
        return nullptr;
    }
    // When this returns null, the destructor still deactivates and frees the plug-in already
    // instantiated.
    if (self->audioIns.size() < 2 || self->audioOuts.size() < 2)
    {
        error = self->info.uri + " has no stereo input and output";
        return nullptr;
    }
    for (size_t i = 0; i < self->info.ports.size(); ++i)
    {
        void* data = nullptr;
        // Each port is connected before activation, to its audio, atom or control storage. A port
        // of any other kind gets a null buffer.
        if (! self->audio[i].empty())
            data = self->audio[i].data();
        else if (! self->atoms[i].empty())
            data = self->atoms[i].data();
        else if (self->info.ports[i].isControl)
            data = &self->controls[i];
        lilv_instance_connect_port (self->instance, (uint32_t) i, data);
    }
    lilv_instance_activate (self->instance);
    return self;
}

Instance::~Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

// Only control inputs can be set, and the first port with the symbol wins. The value is read at
// the next run, not at once.
bool Instance::setControl (const std::string& symbol, float value)
{
    for (size_t i = 0; i < info.ports.size(); ++i)
        if (info.ports[i].symbol == symbol && info.ports[i].isControl && info.ports[i].isInput)
        {
            controls[i] = value;
            return true;
        }
    return false;
}

float Instance::control (const std::string& symbol) const
{
    // Unlike setControl, this also matches control outputs, such as a latency port.
    for (size_t i = 0; i < info.ports.size(); ++i)
        if (info.ports[i].symbol == symbol && info.ports[i].isControl)
            return controls[i];
    return std::nanf ("");
}

void Instance::run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    // n is clamped to 0..maxBlock so the copies stay inside the port buffers. Inputs are copied in
    // before the run and outputs out after it, which is why an input may share memory with an
    // output.
    n = std::clamp (n, 0, maxBlock);
    std::copy (inLeft, inLeft + n, audio[(size_t) audioIns[0]].begin());
    std::copy (inRight, inRight + n, audio[(size_t) audioIns[1]].begin());
    lilv_instance_run (instance, (uint32_t) n);
    std::copy (audio[(size_t) audioOuts[0]].begin(), audio[(size_t) audioOuts[0]].begin() + n, outLeft);
    std::copy (audio[(size_t) audioOuts[1]].begin(), audio[(size_t) audioOuts[1]].begin() + n, outRight);
}

int Instance::latency() const
{
    // The float the plug-in wrote is truncated to an int.
    return info.latencyPort >= 0 ? (int) controls[(size_t) info.latencyPort] : -1;
}

// lilv calls this while saving, once per port symbol. Only control inputs report a value, as one
// float typed atom:Float. Every other port gets size 0 and type 0 and is left out of the state.
const void* Instance::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    auto& host = *static_cast<Instance*> (self);
    for (size_t i = 0; i < host.info.ports.size(); ++i)
        if (host.info.ports[i].symbol == symbol && host.info.ports[i].isControl && host.info.ports[i].isInput)
        {
            *size = sizeof (float);
            *type = host.urids.map (LV2_ATOM__Float);
            return &host.controls[i];
        }
    *size = 0;
    *type = 0;
    return nullptr;
}

void Instance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    auto& host = *static_cast<Instance*> (self);
    // Values that are not a single atom:Float are ignored, and setControl ignores symbols that are
    // not control inputs.
    if (size == sizeof (float) && type == host.urids.map (LV2_ATOM__Float))
        host.setControl (symbol, *static_cast<const float*> (value));
}

std::string Instance::saveState()
{
    // No directories are given, and the flags ask for plain, portable data only. portValue
    // supplies the control inputs alongside what the plug-in's own state interface saves.
    auto* state = lilv_state_new_from_instance (plugin,
                                                instance,
                                                urids.mapFeature(),
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                portValue,
                                                this,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                features());
    if (state == nullptr)
        return {};
    // stateUri is the subject of the Turtle text. The string lilv returns is copied and then freed
    // with lilv_free. A failed save gives an empty string.
    char* text = lilv_state_to_string (world.get(), urids.mapFeature(), urids.unmapFeature(), state, stateUri, nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Instance::restoreState (const std::string& turtle)
{
    auto* state = lilv_state_new_from_string (world.get(), urids.mapFeature(), turtle.c_str());
    if (state == nullptr)
        return false;
    // Passing 0 as flags and this Instance as the handle means setPortValue writes control values
    // into controls, which the plug-in reads at the next run.
    lilv_state_restore (state, instance, setPortValue, this, 0, features());
    lilv_state_free (state);
    return true;
}
} // namespace lv2host
