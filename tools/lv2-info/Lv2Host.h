#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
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

struct PortInfo
{
    std::string symbol, name;
    bool isInput = false, isAudio = false, isControl = false, isAtom = false;
    float defaultValue = 0.0f;
};

struct ScalePoint
{
    std::string label;
    float value = 0.0f;
};

struct ParameterInfo
{
    std::string uri, label, unit; // unit: the units: term's local name ("db", "ms", "pc"), or empty
    std::string type;             // the atom type of its rdfs:range: "Float", "Bool", "Int"
    float defaultValue = 0.0f, minimum = 0.0f, maximum = 0.0f;
    std::vector<ScalePoint> scalePoints;
};

struct PluginInfo
{
    std::string uri, name, author, version, bundle;
    std::string pluginClass;     // the label of the class hosts file it under
    std::vector<PortInfo> ports; // in index order
    int latencyPort = -1;
    std::vector<ParameterInfo> parameters; // every writable one, in the order lilv gives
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
    float number (const LilvNode* subject, const char* predicate, float fallback) const;

    LilvWorld* world = nullptr;
};

// One running instance with its own buffers: stereo audio through the first
// two audio inputs and outputs, parameters as patch:Set messages on the
// control input, the messages the plug-in sends back read from its output.
class Instance
{
public:
    // Null, with the reason in error, when instantiation fails.
    static std::unique_ptr<Instance>
        create (World& world, const LilvPlugin* plugin, double sampleRate, int maxBlock, std::string& error);
    ~Instance();

    // Sent with the next run, as an atom of the parameter's declared type.
    void setParameter (const std::string& uri, float value);
    // A patch:Get with the next run: for one parameter, or for all with "".
    void requestParameters (const std::string& uri = {});
    // A control input port by symbol ("enabled", "freeWheeling").
    bool setControl (const std::string& symbol, float value);

    // Processes n <= maxBlock samples; either input may equal its output.
    // Once every URI in play has been seen, it allocates nothing itself.
    void run (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

    // What the latency port said after the last run; -1 without one.
    int latency() const;
    // The last value the plug-in announced for each parameter URI, with the
    // atom types it came as since the last forget ("Bool", or "Float,Bool"
    // when two messages disagreed).
    struct Announcement
    {
        float value = 0.0f;
        std::string type;
    };
    const std::map<std::string, Announcement, std::less<>>& announcedParameters() const noexcept { return announced; }
    void forgetAnnouncements() { announced.clear(); }

    // A snapshot through the plug-in's state interface, as Turtle text.
    std::string saveState();
    bool restoreState (const std::string& turtle);

private:
    Instance (World&, const LilvPlugin*, int maxBlock);
    void writeInputSequence();
    void readOutputSequence();
    const LV2_Feature* const* features() const noexcept { return featureList.data(); }
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

    World& world;
    const LilvPlugin* plugin;
    PluginInfo info;
    int maxBlock;
    UridMap urids;
    LV2_Atom_Forge forge;
    int32_t maxBlockOption, sequenceSizeOption;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureData;
    std::vector<const LV2_Feature*> featureList;
    LilvInstance* instance = nullptr;

    std::vector<std::vector<float>> audio;    // per port; empty for other kinds
    std::vector<float> controls;              // per port
    std::vector<std::vector<uint64_t>> atoms; // per port, 8-byte aligned
    std::vector<int> audioIns, audioOuts;
    int atomIn = -1, atomOut = -1;
    std::vector<std::pair<std::string, float>> pending;
    std::vector<std::string> requests;
    std::map<std::string, Announcement, std::less<>> announced;
};
} // namespace lv2host
