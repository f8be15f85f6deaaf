// The LV2 in Ardour, through its headless Lua session (ardour7-lua) on a
// JACK server of the test's own: what Ardour files it under, how it draws
// its parameters and, where its Lua can read them, the values it shows.

#include "support/HostPrograms.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvo::test;

namespace
{
const std::string pluginUri = ORVO_LV2_URI;

// Inserts the plug-in on a track of a fresh session, lets it run half a
// second and prints what Ardour makes of it, one fact a line. With a reader
// for parameter values, it also saves, reopens and reads them again.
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

local a = proc:to_insert ():to_automatable ()
for prm in a:all_automatable_params ():iter () do
  if prm:type () ~= ARDOUR.AutomationType.PluginAutomation then -- the parameters, not the ports
    local d = a:automation_control (prm, false):desc ()
    print ("PROPERTY " .. d.label .. "|" .. tostring (d.toggled) .. "|" .. tostring (d.integer_step))
  end
end

local read = ARDOUR.LuaAPI.get_plugin_insert_property
local ids = { "threshold", "ceiling", "attack", "release", "lookahead", "match", "autorelease", "mode" }
if read == nil then
  print ("VALUES unreadable")
else
  for _, id in ipairs (ids) do print ("VALUE " .. id .. " " .. tostring (read (proc:to_insert (), uri .. ":" .. id))) end
  session:save_state ("")
  close_session ()
  session = load_session (folder, "orvo")
  ARDOUR.LuaAPI.usleep (500000)
  local reloaded = session:route_by_name ("limited"):nth_plugin (0):to_insert ()
  for _, id in ipairs (ids) do print ("RELOADED " .. id .. " " .. tostring (read (reloaded, uri .. ":" .. id))) end
end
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

// Reads an announced value as Lua printed it: a number, or true/false.
double number (const juce::String& text)
{
    if (text == "true")
        return 1.0;
    if (text == "false")
        return 0.0;
    return text.getDoubleValue();
}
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

TEST_F (Ardour, ShowsTheValuesTheLv2Announces)
{
    if (output.contains ("VALUES unreadable"))
        GTEST_SKIP() << "this Ardour's Lua has no reader for LV2 parameter values "
                        "(ARDOUR.LuaAPI.get_plugin_insert_property came with Ardour 8)";

    // The plug-in's defaults, which a fresh instance runs at.
    const std::map<juce::String, double> expected = { { "threshold", 0.0 },   { "ceiling", -1.0 },  { "attack", 15.0 },
                                                      { "release", 150.0 },   { "lookahead", 2.5 }, { "match", 1.0 },
                                                      { "autorelease", 1.0 }, { "mode", 0.0 } };
    for (const char* tag : { "VALUE", "RELOADED" })
    {
        const auto values = lines (tag);
        ASSERT_EQ ((size_t) values.size(), expected.size()) << output;
        for (const auto& line : values)
        {
            const auto id = line.upToFirstOccurrenceOf (" ", false, false);
            EXPECT_NEAR (number (line.fromFirstOccurrenceOf (" ", false, false)), expected.at (id), 1.0e-4)
                << tag << " " << id;
        }
    }
}
