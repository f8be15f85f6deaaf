// The LV2 bundle as an LV2 host finds and runs it, through lilv: identity,
// ports, parameters, latency, sound (against the VST3 of the same build),
// host bypass and saved state.

#include "Lv2Host.h"
#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/BufferChecks.h"
#include "support/Signals.h"
#include "tools/render/hosting/HostedPlugin.h"
#include "tools/render/hosting/PluginSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const std::string pluginUri = ORVO_LV2_URI;

struct Bundle
{
    Bundle() { world.loadBundle (ORVO_TEST_LV2_BUNDLE); }
    lv2host::World world;
};

Bundle& bundle()
{
    static Bundle b;
    return b;
}

const LilvPlugin* plugin()
{
    return bundle().world.find (pluginUri);
}

std::unique_ptr<lv2host::Instance> instantiate (double rate, int maxBlock)
{
    std::string error;
    auto instance = lv2host::Instance::create (bundle().world, plugin(), rate, maxBlock, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

std::string parameterUri (const char* id)
{
    return pluginUri + ":" + id;
}

// A hot mix and settings that keep every stage busy.
const char* const settingsUnderTest[] = { "threshold=-8", "ceiling=-1.5", "mode=Loud", "clipdrive=3",
                                          "split=on",     "bass=40",      "bite=30",   "attack=5ms" };

std::unique_ptr<render::PluginSettings> busySettings()
{
    auto settings = std::make_unique<render::PluginSettings>();
    juce::String error;
    for (const char* s : settingsUnderTest)
        EXPECT_TRUE (settings->apply (s, error)) << error;
    return settings;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

void sendSettings (lv2host::Instance& instance, const render::PluginSettings& settings)
{
    for (const char* s : settingsUnderTest)
    {
        const auto id = juce::String (s).upToFirstOccurrenceOf ("=", false, false);
        instance.setParameter (parameterUri (id.toRawUTF8()), settings.get (id));
    }
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo music (double rate, int length)
{
    return { orvo::test::musicLike (rate, length, 0.95f, 3), orvo::test::musicLike (rate, length, 0.95f, 4) };
}

Stereo renderLv2 (lv2host::Instance& instance, const Stereo& in, int block)
{
    Stereo out{ std::vector<float> (in.left.size()), std::vector<float> (in.left.size()) };
    for (size_t pos = 0; pos < in.left.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.left.size() - pos);
        instance.run (in.left.data() + pos, in.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
    }
    return out;
}

Stereo renderVst3 (juce::AudioPluginInstance& plugin, const Stereo& in, int block)
{
    Stereo out{ in.left, in.right };
    juce::MidiBuffer midi;
    for (size_t pos = 0; pos < in.left.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.left.size() - pos);
        float* channels[] = { out.left.data() + pos, out.right.data() + pos };
        juce::AudioBuffer<float> view (channels, 2, n);
        plugin.processBlock (view, midi);
    }
    return out;
}

// The plug-in's own state blob inside a saved LV2 state: the base64 text of
// the one property the plug-in stores.
juce::MemoryBlock pluginBlob (const std::string& savedState)
{
    const auto text = juce::String (savedState).fromFirstOccurrenceOf ("StateString", false, false);
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (
        text.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    return blob;
}

// Index of the first sample where the two differ, or -1.
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return (int) i;
    return a.size() == b.size() ? -1 : (int) a.size();
}

// The value type each parameter is declared with: switches Bool, choices
// Int, the rest Float.
std::string declaredType (const std::string& id)
{
    static const std::map<std::string, std::string> notFloat = { { "split", "Bool" },  { "bypass", "Bool" },
                                                                 { "match", "Bool" },  { "autorelease", "Bool" },
                                                                 { "delta", "Bool" },  { "mode", "Int" },
                                                                 { "clipmode", "Int" } };
    const auto it = notFloat.find (id);
    return it != notFloat.end() ? it->second : "Float";
}

void runSilence (lv2host::Instance& instance, int block)
{
    const std::vector<float> silence ((size_t) block, 0.0f);
    std::vector<float> scratch ((size_t) block);
    instance.run (silence.data(), silence.data(), scratch.data(), scratch.data(), block);
}

// What the host was told in the blocks since the last forget, checked for
// every parameter: its value as the processor has it and its declared type.
void expectEveryParameterAnnounced (const lv2host::Instance& instance, const juce::AudioProcessor& expected)
{
    const auto& announced = instance.announcedParameters();
    EXPECT_EQ (announced.size(), (size_t) expected.getParameters().size());
    for (auto* p : expected.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID().toStdString();
        const auto it = announced.find (parameterUri (id.c_str()));
        ASSERT_NE (it, announced.end()) << id << " was not announced";
        EXPECT_FLOAT_EQ (it->second.value, ranged->convertFrom0to1 (ranged->getValue())) << id;
        EXPECT_EQ (it->second.type, declaredType (id)) << id;
    }
}

} // namespace

TEST (Lv2Bundle, HostFindsThePlugInWithItsIdentityAndPorts)
{
    ASSERT_NE (plugin(), nullptr) << "no " << pluginUri << " in " << ORVO_TEST_LV2_BUNDLE;
    const auto info = bundle().world.describe (plugin());
    EXPECT_EQ (info.uri, "urn:tessaly-audio:ro-dizedad");
    EXPECT_EQ (info.name, "RO Dizedad");
    EXPECT_EQ (info.author, "Tessaly Audio");
    EXPECT_EQ (info.version, "1.13.3");
    EXPECT_EQ (info.pluginClass, "Limiter Plugin") << "what hosts list it under";

    struct Port
    {
        const char* symbol;
        bool input;
        const char* kind;
    };
    const Port expected[] = {
        { "audio_in_1", true, "audio" },
        { "audio_in_2", true, "audio" },
        { "audio_out_1", false, "audio" },
        { "audio_out_2", false, "audio" },
        { "in", true, "atom" },
        { "out", false, "atom" },
        { "latency", false, "control" },
        { "freeWheeling", true, "control" },
        { "enabled", true, "control" },
    };
    ASSERT_EQ (info.ports.size(), std::size (expected));
    for (size_t i = 0; i < info.ports.size(); ++i)
    {
        const auto& port = info.ports[i];
        SCOPED_TRACE (port.symbol);
        EXPECT_EQ (port.symbol, expected[i].symbol);
        EXPECT_EQ (port.isInput, expected[i].input);
        const std::string kind = port.isAudio ? "audio" : port.isAtom ? "atom" : port.isControl ? "control" : "?";
        EXPECT_EQ (kind, expected[i].kind);
    }
    EXPECT_EQ (info.latencyPort, 6);
}

// The LV2 description and the VST3 come from the same parameter objects; this
// checks that nothing was lost or changed on the way into the Turtle.
TEST (Lv2Bundle, ParametersCarryTheProcessorsNamesRangesDefaultsAndUnits)
{
    ASSERT_NE (plugin(), nullptr);
    const auto info = bundle().world.describe (plugin());
    OrvoAudioProcessor processor;
    ASSERT_EQ (info.parameters.size(), (size_t) processor.getParameters().size());

    for (const auto& p : info.parameters)
    {
        SCOPED_TRACE (p.uri);
        const auto id = juce::String (p.uri).fromLastOccurrenceOf (":", false, false);
        auto* param = findParameter (processor, id);
        ASSERT_NE (param, nullptr) << "no parameter " << id;
        EXPECT_EQ (p.label, param->getName (64).toStdString());
        EXPECT_FLOAT_EQ (p.defaultValue, param->convertFrom0to1 (param->getDefaultValue()));
        EXPECT_FLOAT_EQ (p.minimum, param->getNormalisableRange().start);
        EXPECT_FLOAT_EQ (p.maximum, param->getNormalisableRange().end);
        const std::map<juce::String, std::string> units = { { "", "" }, { "dB", "db" }, { "ms", "ms" }, { "%", "pc" } };
        EXPECT_EQ (p.unit, units.at (param->getLabel()));
        EXPECT_EQ (p.type, declaredType (id.toStdString())) << "hosts draw switches and step choices by the type";
    }

    // Choices are sent in plain units, so their scale points must be too.
    for (const auto& p : info.parameters)
        if (p.uri == parameterUri ("mode"))
        {
            ASSERT_EQ (p.scalePoints.size(), 3u);
            const char* labels[] = { "Clean", "Punch", "Loud" };
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ (p.scalePoints[(size_t) i].label, labels[i]);
                EXPECT_EQ (p.scalePoints[(size_t) i].value, (float) i);
            }
        }
}

struct RenderCase
{
    double rate;
    int block;
    int expectedLatency; // the limiter's look-ahead and the clippers' delay at this rate
};

class Lv2Render : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (Lv2Render, SoundsLikeTheVst3SampleForSample)
{
    const auto [rate, block, expectedLatency] = GetParam();
    auto lv2 = instantiate (rate, block);
    ASSERT_NE (lv2, nullptr);

    juce::String error;
    auto vst3 = render::HostedPlugin::load (juce::File (ORVO_TEST_BUNDLE), error);
    ASSERT_NE (vst3, nullptr) << error;
    EXPECT_EQ (vst3->prepare (rate, block), expectedLatency);

    // Both get the settings after preparation, just before their first block.
    const auto settings = busySettings();
    sendSettings (*lv2, *settings);
    vst3->setPluginState (settings->state());

    const auto input = music (rate, 3 * expectedLatency + 4096);
    const auto fromLv2 = renderLv2 (*lv2, input, block);
    const auto fromVst3 = renderVst3 (vst3->instance(), input, block);

    EXPECT_EQ (lv2->latency(), expectedLatency) << "the latency port";
    EXPECT_EQ (firstDifference (fromLv2.left, fromVst3.left), -1);
    EXPECT_EQ (firstDifference (fromLv2.right, fromVst3.right), -1);
    EXPECT_GT (orvo::test::samplePeak (fromLv2.left), 0.5f) << "the music comes out";
    EXPECT_LT (orvo::test::samplePeak (fromLv2.left), std::pow (10.0f, -1.5f / 20.0f) + 1.0e-3f)
        << "held under the ceiling";
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks,
                          Lv2Render,
                          ::testing::Values (RenderCase{ 44100.0, 1, 704 },
                                             RenderCase{ 44100.0, 512, 704 },
                                             RenderCase{ 44100.0, 4096, 704 },
                                             RenderCase{ 96000.0, 1, 1274 },
                                             RenderCase{ 96000.0, 512, 1274 },
                                             RenderCase{ 96000.0, 4096, 1274 }),
                          [] (const auto& testInfo) {
                              return std::to_string ((int) testInfo.param.rate) + "Hz_block"
                                     + std::to_string (testInfo.param.block);
                          });

// Both the host's switch (the port designated lv2:enabled) and the plug-in's
// own "bypass" parameter give the latency-aligned bypass; neither undoes the
// other.
struct BypassCase
{
    const char* name;
    float enabledPort, bypassParameter;
};

class Lv2Bypass : public ::testing::TestWithParam<BypassCase>
{
};

TEST_P (Lv2Bypass, PassesTheInputDelayedByTheLatency)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int fadeSamples = 384; // 8 ms
    auto lv2 = instantiate (rate, block);
    ASSERT_NE (lv2, nullptr);
    sendSettings (*lv2, *busySettings());
    ASSERT_TRUE (lv2->setControl ("enabled", GetParam().enabledPort));
    lv2->setParameter (parameterUri ("bypass"), GetParam().bypassParameter);

    const auto input = music (rate, 8192);
    const auto output = renderLv2 (*lv2, input, block);
    const int latency = lv2->latency();
    ASSERT_GT (latency, 0);
    for (int i = fadeSamples + latency; i < (int) input.left.size(); ++i)
        ASSERT_EQ (output.left[(size_t) i], input.left[(size_t) (i - latency)]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Switches,
                          Lv2Bypass,
                          ::testing::Values (BypassCase{ "HostSwitch", 0.0f, 0.0f },
                                             BypassCase{ "PlugInSwitch", 1.0f, 1.0f },
                                             BypassCase{ "Both", 0.0f, 1.0f }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The host's audio thread runs the plug-in; after instantiation neither the
// processing nor parameter changes arriving with a block may allocate.
TEST (Lv2Realtime, RunAllocatesNothingWhileParametersChange)
{
    constexpr int block = 512, blocks = 100;
    auto lv2 = instantiate (48000.0, block);
    ASSERT_NE (lv2, nullptr);
    const auto input = music (48000.0, block * blocks);
    std::vector<float> left (block), right (block);
    const auto threshold = parameterUri ("threshold"), mode = parameterUri ("mode"), split = parameterUri ("split");

    std::size_t allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        lv2->setParameter (threshold, -0.1f * (float) (b % 80));
        lv2->setParameter (mode, (float) (b % 3));
        lv2->setParameter (split, (float) (b % 2));
        lv2->setControl ("enabled", b % 9 == 8 ? 0.0f : 1.0f);
        const auto offset = (size_t) (b * block);

        orvo::test::AllocationCounter counter;
        lv2->run (input.left.data() + offset, input.right.data() + offset, left.data(), right.data(), block);
        if (b > 0) // the first block meets every URI for the first time
            allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
}

TEST (Lv2State, SavedThroughTheStateInterfaceRestoresInAFreshInstance)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto settings = busySettings();
    const auto silence = std::vector<float> (block, 0.0f);
    std::vector<float> scratch (block);

    auto original = instantiate (rate, block);
    ASSERT_NE (original, nullptr);
    sendSettings (*original, *settings);
    original->run (silence.data(), silence.data(), scratch.data(), scratch.data(), block);
    const auto saved = original->saveState();
    ASSERT_NE (saved.find ("StateString"), std::string::npos) << saved;
    EXPECT_EQ (pluginBlob (saved), settings->state()) << "the same blob as the VST3 saves for these settings";

    // One instance gets the settings as parameters, the other the saved state.
    auto direct = instantiate (rate, block);
    auto restored = instantiate (rate, block);
    ASSERT_TRUE (direct != nullptr && restored != nullptr);
    sendSettings (*direct, *settings);
    ASSERT_TRUE (restored->restoreState (saved));

    const auto input = music (rate, 16384);
    const auto fromDirect = renderLv2 (*direct, input, block);
    const auto fromRestored = renderLv2 (*restored, input, block);
    EXPECT_EQ (firstDifference (fromRestored.left, fromDirect.left), -1);
    EXPECT_EQ (firstDifference (fromRestored.right, fromDirect.right), -1);

    EXPECT_EQ (restored->saveState(), saved) << "the restored instance saves the same state";

    // A running instance tells the host every parameter's value after a
    // restore, the ones the restore left as they were too.
    auto running = instantiate (rate, block);
    ASSERT_NE (running, nullptr);
    runSilence (*running, block);
    running->forgetAnnouncements();
    ASSERT_TRUE (running->restoreState (saved));
    runSilence (*running, block);
    OrvoAudioProcessor expected;
    expected.setStateInformation (settings->state().getData(), (int) settings->state().getSize());
    expectEveryParameterAnnounced (*running, expected);
}

// A project file edited or damaged outside the host must not take the
// instance down or change it. JUCE sizes its buffer from the number before
// the dot alone: without a check, "-5." asks for 2^64 bytes and aborts.
TEST (Lv2State, ADamagedStateChangesNothing)
{
    constexpr int block = 512;
    auto instance = instantiate (48000.0, block);
    ASSERT_NE (instance, nullptr);
    sendSettings (*instance, *busySettings());
    runSilence (*instance, block);
    const auto before = instance->saveState();
    EXPECT_FALSE (instance->restoreState ("this is not Turtle"));

    const auto start = before.find ("\"", before.find ("StateString"));
    const auto end = before.find ("\"", start + 1);
    ASSERT_NE (end, std::string::npos);
    const auto original = before.substr (start + 1, end - start - 1);
    const std::string stored[] = {
        "-5.AAAA",
        "4294967295.AAAA",
        "99999999999999999999.AAAA",
        "1048577.AAAA",
        "not base 64!" + original.substr (12),
        "12.",
        original.substr (0, original.size() - 1),
        original + "A",
        original.substr (0, original.find ('.')) + "." + std::string (original.size() - original.find ('.') - 1, '*'),
    };
    for (const auto& text : stored)
    {
        auto damaged = before;
        damaged.replace (start + 1, end - start - 1, text);
        ASSERT_TRUE (instance->restoreState (damaged)) << "lilv reads the file";
        EXPECT_EQ (instance->saveState(), before) << text;
    }
}

// Hosts that show parameter values (Ardour) ask with patch:Get when they
// need them; a generic window (jalv's) asks when it opens.
TEST (Lv2Parameters, AFreshInstanceTellsTheHostEveryValueWithItsType)
{
    auto instance = instantiate (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    runSilence (*instance, 256);
    expectEveryParameterAnnounced (*instance, OrvoAudioProcessor());
}

TEST (Lv2Parameters, PatchGetIsAnsweredForOneParameterOrAll)
{
    auto instance = instantiate (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    sendSettings (*instance, *busySettings());
    runSilence (*instance, 256);
    instance->forgetAnnouncements();
    runSilence (*instance, 256);
    EXPECT_TRUE (instance->announcedParameters().empty()) << "nothing changed, nothing asked";

    instance->requestParameters();
    runSilence (*instance, 256);
    OrvoAudioProcessor expected;
    expected.setStateInformation (busySettings()->state().getData(), (int) busySettings()->state().getSize());
    expectEveryParameterAnnounced (*instance, expected);

    instance->forgetAnnouncements();
    instance->requestParameters (parameterUri ("mode"));
    instance->requestParameters ("urn:nobody:knows");
    runSilence (*instance, 256);
    const auto& announced = instance->announcedParameters();
    ASSERT_EQ (announced.size(), 1u);
    EXPECT_EQ (announced.begin()->first, parameterUri ("mode"));
    EXPECT_EQ (announced.begin()->second.value, 2.0f) << "Loud";
    EXPECT_EQ (announced.begin()->second.type, "Int");
}

// A change made inside the plug-in (its editor, a restore) reaches the host
// through JUCE's own messages, which are given the declared type as well.
TEST (Lv2Parameters, ChangeMessagesCarryTheDeclaredType)
{
    auto instance = instantiate (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    runSilence (*instance, 256);
    auto changed = instantiate (48000.0, 256);
    ASSERT_NE (changed, nullptr);
    sendSettings (*changed, *busySettings());
    runSilence (*changed, 256);

    instance->forgetAnnouncements();
    ASSERT_TRUE (instance->restoreState (changed->saveState()));
    runSilence (*instance, 256);
    const auto& announced = instance->announcedParameters();
    for (const char* id : { "split", "mode", "threshold" })
    {
        const auto it = announced.find (parameterUri (id));
        ASSERT_NE (it, announced.end()) << id;
        EXPECT_EQ (it->second.type, declaredType (id)) << id << ": every message of one type";
    }
}
