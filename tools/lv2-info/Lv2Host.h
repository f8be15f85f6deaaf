#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A small LV2 host on lilv: what orvo-lv2-info prints and what the LV2 tests
// drive. It offers the features a plug-in may require of any host (URID
// map, options with the block length, bounded blocks) and nothing else.
namespace lv2host
{
class UridMap
{
public:
    UridMap();
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;
    LV2_URID_Map* mapFeature() noexcept { return &mapData; }
    LV2_URID_Unmap* unmapFeature() noexcept { return &unmapData; }

private:
    std::deque<std::string> uris;                     // index + 1 is the URID; a deque keeps the strings in place
    std::map<std::string, LV2_URID, std::less<>> ids; // looked up without a copy of the key
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

struct ScalePoint
{
    std::string label;
    float value = 0.0f;
};

struct PortInfo
{
    std::string symbol, name;
    bool isInput = false, isAudio = false, isControl = false, isAtom = false;
    float defaultValue = 0.0f, minimum = 0.0f, maximum = 0.0f;
    std::string unit;                    // the units: term's local name ("db", "ms", "pc"), or empty
    std::vector<std::string> properties; // the lv2: and pprop: port properties' local names
    std::vector<ScalePoint> scalePoints; // by value

    bool has (const std::string& property) const;
};

struct PluginInfo
{
    std::string uri, name, author, version, bundle;
    std::string pluginClass;     // the label of the class hosts file it under
    std::vector<PortInfo> ports; // in index order
    int latencyPort = -1;
    std::vector<std::string> writableProperties; // patch:writable parameters, which hosts may mistake for controls
};

// One lilv world. Either everything on the LV2 path, as hosts scan, or the
// specifications plus one bundle folder.
class World
{
public:
    World();
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    void loadInstalled();
    void loadBundle (const std::string& folder);
    const LilvPlugin* find (const std::string& uri) const;
    PluginInfo describe (const LilvPlugin* plugin) const;

    LilvWorld* get() const noexcept { return world; }

private:
    std::string text (const LilvNode* subject, const char* predicate) const;

    LilvWorld* world = nullptr;
};

// How a host hands the block length over at instantiation: an atom:Int or an
// atom:Long, as the maximum or only the nominal length, or not at all.
enum class BlockLengthOption
{
    maxAsInt,
    maxAsLong,
    nominalAsInt,
    nominalAsLong,
    none
};

// One running instance with its own buffers: stereo audio through the first
// two audio inputs and outputs, every control port a float of its own.
class Instance
{
public:
    // Null, with the reason in error, when instantiation fails. With
    // BlockLengthOption::none the host still runs at most maxBlock frames.
    static std::unique_ptr<Instance> create (World& world,
                                             const LilvPlugin* plugin,
                                             double sampleRate,
                                             int maxBlock,
                                             std::string& error,
                                             BlockLengthOption lengthOption = BlockLengthOption::maxAsInt);
    ~Instance();

    // A control input port by symbol, read by the plug-in at the next run.
    bool setControl (const std::string& symbol, float value);
    // What a control port holds now; NaN for no such port.
    float control (const std::string& symbol) const;

    // Processes n <= maxBlock samples; either input may equal its output.
    void run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

    // What the latency port said after the last run; -1 without one.
    int latency() const;

    // A snapshot through the plug-in's state interface and the control
    // ports, as Turtle text; restoring sets both, as hosts do.
    std::string saveState();
    bool restoreState (const std::string& turtle);

    LilvInstance* get() const noexcept { return instance; }

private:
    Instance (World&, const LilvPlugin*, int maxBlock, BlockLengthOption);
    const LV2_Feature* const* features() const noexcept { return featureList.data(); }
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

    World& world;
    const LilvPlugin* plugin;
    PluginInfo info;
    int maxBlock;
    UridMap urids;
    int32_t lengthAsInt;
    int64_t lengthAsLong;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureData;
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;

    std::vector<std::vector<float>> audio;    // per port; empty for other kinds
    std::vector<float> controls;              // per port
    std::vector<std::vector<uint64_t>> atoms; // per port, 8-byte aligned
    std::vector<int> audioIns, audioOuts;
};
} // namespace lv2host
