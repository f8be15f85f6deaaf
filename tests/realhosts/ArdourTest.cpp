// The LV2 in Ardour, through its headless Lua session (ardour7-lua) on a
// JACK server of the test's own: what Ardour files it under, how it draws
// its controls, and the values it shows after insert and after a reload.

#include "support/HostPrograms.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvo::test;

namespace
{
const std::string pluginUri = ORVO_LV2_URI;

// Inserts the plug-in on a track of a fresh session, lets it run half a
// second and prints what Ardour makes of it, one fact a line: how it draws
// each control, the values it shows after insert, after setting some, and
// after saving and reopening the session.
std::string sessionScript (const juce::File& sessionFolder)
{
    return R"lua(
local uri = ")lua"
           + pluginUri + R"lua("
local folder = ")lua"
           + sessionFolder.getFullPathName().toStdString() + R"lua("
AudioEngine:set_backend ("JACK", "", "")
local session = create_session (folder, "orvo", 48000)
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
  if p.unique_id == uri then print ("CATEGORY " .. p.category) end
end
local track = session:new_audio_track (2, 2, nil, 1, "limited", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local proc = ARDOUR.LuaAPI.new_plugin (session, uri, ARDOUR.PluginType.LV2, "")
track:add_processor_by_index (proc, 0, nil, true)
ARDOUR.LuaAPI.usleep (500000)

-- The controls by symbol: Ardour numbers a plug-in's control ports from 0.
local plugin = proc:to_insert ():plugin (0)
local controls, ports = {}, {}
for n = 0, plugin:parameter_count () - 1 do
  local port = plugin:nth_parameter (n, true)
  local label = plugin:parameter_label (port)
  if plugin:parameter_is_control (port) and plugin:parameter_is_input (port) and controls[label] == nil then
    local _, d = plugin:get_parameter_descriptor (port, ARDOUR.ParameterDescriptor ())
    print ("PROPERTY " .. d[2].label .. "|" .. tostring (d[2].toggled) .. "|" .. tostring (d[2].integer_step))
    controls[label] = n
    ports[label] = port
  end
end
local function show (tag, insert)
  local a = insert:to_automatable ()
  for _, id in ipairs ({ "Threshold", "Ceiling", "Attack", "Release", "Look-ahead", "Clip Gain Match", "Auto Release", "Mode" }) do
    local c = a:automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, ports[id]), false)
    print (tag .. " " .. id .. "|" .. tostring (c:get_value ()))
  end
end
show ("INSERTED", proc:to_insert ())
ARDOUR.LuaAPI.set_processor_param (proc, controls["Threshold"], -6)
ARDOUR.LuaAPI.set_processor_param (proc, controls["Ceiling"], -2)
ARDOUR.LuaAPI.set_processor_param (proc, controls["Mode"], 2)
ARDOUR.LuaAPI.set_processor_param (proc, controls["Clip Gain Match"], 0)
ARDOUR.LuaAPI.usleep (300000)
show ("SET", proc:to_insert ())
session:save_state ("")
close_session ()
session = load_session (folder, "orvo")
ARDOUR.LuaAPI.usleep (500000)
show ("RELOADED", session:route_by_name ("limited"):nth_plugin (0):to_insert ())
close_session ()
)lua";
}

class Ardour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.createDirectory();
        std::string why;
        ASSERT_TRUE (jack.start (why)) << why;

        const auto script = folder.getChildFile ("session.lua");
        ASSERT_TRUE (script.replaceWithText (sessionScript (folder.getChildFile ("session"))));
        auto environment = jack.environment();
        environment["HOME"] = folder.getChildFile ("home").getFullPathName().toStdString();
        environment["LV2_PATH"] =
            juce::File (ORVO_TEST_LV2_BUNDLE).getParentDirectory().getFullPathName().toStdString() + ":/usr/lib/lv2";
        // Ardour's session on JACK has been seen to hang on a loaded machine
        // before it reached the plug-in; a second session then runs through.
        constexpr int sessions = 2;
        int status = -1;
        for (int attempt = 1; attempt <= sessions && status == -1; ++attempt)
        {
            {
                ChildProcess lua ({ findProgram ("ardour7-lua"), script.getFullPathName().toStdString() },
                                  environment,
                                  folder.getChildFile ("ardour-" + juce::String (attempt) + ".log"));
                status = lua.waitForExit (std::chrono::seconds (90));
                output = lua.output();
            }
            folder.getChildFile ("session").deleteRecursively();
        }
        ASSERT_EQ (status, 0) << output;
    }

    // The programs' logs stay for a look when something went wrong.
    void TearDown() override
    {
        if (HasFailure())
            std::cout << "logs kept in " << folder.getFullPathName() << '\n';
        else
            folder.deleteRecursively();
    }

    // The lines the script printed with this tag, without it.
    juce::StringArray lines (const juce::String& tag) const
    {
        juce::StringArray found;
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith (tag + " "))
                found.add (line.fromFirstOccurrenceOf (" ", false, false));
        return found;
    }

    juce::File folder = juce::File::createTempFile ("orvo-ardour");
    JackServer jack{ folder };
    juce::String output;
};

} // namespace

TEST_F (Ardour, ListsTheLv2AsALimiterWithSwitchesAndSteps)
{
    EXPECT_TRUE (lines ("CATEGORY").contains ("Limiter Plugin")) << output;

    std::map<juce::String, std::pair<bool, bool>> drawn; // label: toggled, integer
    for (const auto& line : lines ("PROPERTY"))
    {
        const auto parts = juce::StringArray::fromTokens (line, "|", "");
        drawn[parts[0]] = { parts[1] == "true", parts[2] == "true" };
    }
    ASSERT_EQ (drawn.size(), 15u) << output;
    for (const char* label : { "Split Bass", "Bypass", "Clip Gain Match", "Auto Release", "Delta" })
        EXPECT_TRUE (drawn[label].first) << label << " is drawn as a switch";
    for (const char* label : { "Mode", "Clip Type" })
        EXPECT_TRUE (drawn[label].second) << label << " steps through its choices";
    EXPECT_FALSE (drawn["Threshold"].first || drawn["Threshold"].second);
}

// A control shows the plug-in's default after insert, what was set, and the
// same again after the session is saved and reopened.
TEST_F (Ardour, ShowsTheValuesAfterInsertAndAfterReload)
{
    const std::map<juce::String, double> defaults = { { "Threshold", 0.0 },    { "Ceiling", -1.0 },
                                                      { "Attack", 15.0 },      { "Release", 150.0 },
                                                      { "Look-ahead", 2.5 },   { "Clip Gain Match", 1.0 },
                                                      { "Auto Release", 1.0 }, { "Mode", 0.0 } };
    auto set = defaults;
    set["Threshold"] = -6.0;
    set["Ceiling"] = -2.0;
    set["Mode"] = 2.0;
    set["Clip Gain Match"] = 0.0;
    for (const auto& [tag, expected] : { std::pair{ "INSERTED", defaults }, { "SET", set }, { "RELOADED", set } })
    {
        const auto values = lines (tag);
        ASSERT_EQ ((size_t) values.size(), expected.size()) << output;
        for (const auto& line : values)
        {
            const auto label = line.upToFirstOccurrenceOf ("|", false, false);
            EXPECT_NEAR (line.fromFirstOccurrenceOf ("|", false, false).getDoubleValue(), expected.at (label), 1.0e-4)
                << tag << " " << label;
        }
    }
}
