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
// URI the world is searched for, taken from the ORVO_LV2_URI macro.
const std::string pluginUri = ORVO_LV2_URI;

struct Bundle
{
    Bundle() { world.loadBundle (ORVO_TEST_LV2_BUNDLE); }
    lv2host::World world;
};

// A function-local static, so the bundle is loaded once, on first use, and that one world is
// shared by every test in this binary.
Bundle& bundle()
{
    static Bundle b;
    return b;
}

const LilvPlugin* plugin()
{
    // Tests assert this is not null before using it.
    return bundle().world.find (pluginUri);
}

// Creates an instance at the given rate and maximum block, telling it the block length in the
// chosen option form. A failure is reported with its error text and null is returned, so callers
// check the result.
std::unique_ptr<lv2host::Instance>
    instantiate (double rate, int maxBlock, lv2host::BlockLengthOption option = lv2host::BlockLengthOption::maxAsInt)
{
    std::string error;
    auto instance = lv2host::Instance::create (bundle().world, plugin(), rate, maxBlock, error, option);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// A hot mix and settings that keep every stage busy.
const char* const settingsUnderTest[] = { "threshold=-8", "ceiling=-1.5", "mode=Loud", "clipdrive=3",
                                          "split=on",     "bass=40",      "bite=30",   "attack=5ms" };

// Parses the name=value strings above as the render tool does. A string that fails is reported,
// but the remaining strings are still applied.
std::unique_ptr<render::PluginSettings> busySettings()
{
    auto settings = std::make_unique<render::PluginSettings>();
    juce::String error;
    for (const char* s : settingsUnderTest)
        EXPECT_TRUE (settings->apply (s, error)) << error;
    return settings;
}

// Only ranged parameters are considered; the dynamic_cast skips any others.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

// As a host sets them: each on its control port.
void sendSettings (lv2host::Instance& instance, const render::PluginSettings& settings)
{
    for (const char* s : settingsUnderTest)
    {
        // The id is the text before '=', and the port gets settings.get's value for that id, not
        // the raw text after '='.
        const auto id = juce::String (s).upToFirstOccurrenceOf ("=", false, false);
        // An ASSERT failure here returns from this helper only; the calling test carries on.
        ASSERT_TRUE (instance.setControl (id.toStdString(), settings.get (id))) << id;
    }
}

struct Stereo
{
    std::vector<float> left, right;
};

Stereo music (double rate, int length)
{
    // The two channels use different last arguments, so left and right carry different signals.
    return { orvo::test::musicLike (rate, length, 0.95f, 3), orvo::test::musicLike (rate, length, 0.95f, 4) };
}

Stereo renderLv2 (lv2host::Instance& instance, const Stereo& in, int block)
{
    Stereo out{ std::vector<float> (in.left.size()), std::vector<float> (in.left.size()) };
    // Runs in chunks of block, with a shorter last chunk when the length is not a multiple: 5000
    // samples at 4096 gives 4096 then 904.
    for (size_t pos = 0; pos < in.left.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.left.size() - pos);
        instance.run (in.left.data() + pos, in.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
    }
    return out;
}

Stereo renderVst3 (juce::AudioPluginInstance& plugin, const Stereo& in, int block)
{
    // Output starts as a copy of the input because processBlock works in place on a buffer that
    // wraps the output vectors.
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
    // Takes the text after the first StateString and decodes the first quoted string found there,
    // the number-dot-data text that fromBase64Encoding reads.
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
    // If all compared samples match, equal sizes give -1; otherwise a's size is returned as the
    // first difference.
    return a.size() == b.size() ? -1 : (int) a.size();
}

void runSilence (lv2host::Instance& instance, int block)
{
    const std::vector<float> silence ((size_t) block, 0.0f);
    std::vector<float> scratch ((size_t) block);
    // One block of silence starts an instance running; both outputs write into the same scratch
    // vector.
    instance.run (silence.data(), silence.data(), scratch.data(), scratch.data(), block);
}

std::string readFile (const char* path)
{
    return juce::File (path).loadFileAsString().toStdString();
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
    // Order: two audio inputs, two audio outputs, the 15 parameter controls in parameter order,
    // then the latency output.
    std::vector<Port> expected = {
        { "audio_in_1", true, "audio" },
        { "audio_in_2", true, "audio" },
        { "audio_out_1", false, "audio" },
        { "audio_out_2", false, "audio" },
    };
    for (const char* id : { "threshold",
                            "split",
                            "bypass",
                            "bass",
                            "match",
                            "clipdrive",
                            "clipmode",
                            "attack",
                            "release",
                            "autorelease",
                            "bite",
                            "mode",
                            "lookahead",
                            "ceiling",
                            "delta" })
        expected.push_back ({ id, true, "control" });
    expected.push_back ({ "latency", false, "control" });
    ASSERT_EQ (info.ports.size(), expected.size());
    for (size_t i = 0; i < info.ports.size(); ++i)
    {
        const auto& port = info.ports[i];
        SCOPED_TRACE (port.symbol);
        EXPECT_EQ (port.symbol, expected[i].symbol);
        EXPECT_EQ (port.isInput, expected[i].input);
        // Checks run in this order, so a port flagged as both audio and control reads as audio.
        const std::string kind = port.isAudio ? "audio" : port.isAtom ? "atom" : port.isControl ? "control" : "?";
        EXPECT_EQ (kind, expected[i].kind);
    }
    // 4 audio ports plus 15 controls put the latency port at index 19, the last of 20.
    EXPECT_EQ (info.latencyPort, 19);
    EXPECT_TRUE (info.writableProperties.empty()) << "the ports are the parameters, and nothing else claims to be";
}

// The LV2 description and the VST3 come from the same parameter objects; this
// checks that nothing was lost or changed on the way into the Turtle.
TEST (Lv2Bundle, ControlPortsCarryTheProcessorsNamesRangesDefaultsAndUnits)
{
    ASSERT_NE (plugin(), nullptr);
    const auto info = bundle().world.describe (plugin());
    OrvoAudioProcessor processor;
    int controls = 0;
    for (const auto& p : info.ports)
    {
        // Only input controls stand for parameters; the latency output is skipped.
        if (! p.isControl || ! p.isInput)
            continue;
        ++controls;
        SCOPED_TRACE (p.symbol);
        auto* param = findParameter (processor, p.symbol);
        ASSERT_NE (param, nullptr) << "no parameter " << p.symbol;
        EXPECT_EQ (p.name, param->getName (64).toStdString());
        // Defaults are compared in plain units because ports hold plain values.
        EXPECT_FLOAT_EQ (p.defaultValue, param->convertFrom0to1 (param->getDefaultValue()));
        EXPECT_FLOAT_EQ (p.minimum, param->getNormalisableRange().start);
        EXPECT_FLOAT_EQ (p.maximum, param->getNormalisableRange().end);
        // Maps JUCE labels to the unit names ports report; at throws on a label missing from the
        // map, which fails the test.
        const std::map<juce::String, std::string> units = { { "", "" }, { "dB", "db" }, { "ms", "ms" }, { "%", "pc" } };
        EXPECT_EQ (p.unit, units.at (param->getLabel()));

        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
        EXPECT_EQ (p.has ("toggled"), isSwitch) << "hosts draw a switch";
        EXPECT_EQ (p.has ("integer"), choice != nullptr) << "hosts step a choice";
        EXPECT_EQ (p.has ("enumeration"), choice != nullptr) << "hosts offer a choice's names";
        if (choice != nullptr)
        {
            ASSERT_EQ (p.scalePoints.size(), (size_t) choice->choices.size());
            for (int i = 0; i < choice->choices.size(); ++i)
            {
                EXPECT_EQ (p.scalePoints[(size_t) i].label, choice->choices[i].toStdString());
                EXPECT_EQ (p.scalePoints[(size_t) i].value, (float) i) << "a choice's port holds its index";
            }
        }
    }
    // The number of input controls must equal the parameter count, so together with the per-port
    // checks each parameter is covered.
    EXPECT_EQ (controls, processor.getParameters().size());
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
    // The VST3 of the same build, loaded through the hosting layer, is the reference.
    auto vst3 = render::HostedPlugin::load (juce::File (ORVO_TEST_BUNDLE), error);
    ASSERT_NE (vst3, nullptr) << error;
    EXPECT_EQ (vst3->prepare (rate, block), expectedLatency);

    // Both get the settings after preparation, just before their first block.
    const auto settings = busySettings();
    sendSettings (*lv2, *settings);
    // The LV2 gets the settings port by port while the VST3 gets one state blob, so matching
    // output also shows both routes reach the same values.
    vst3->setPluginState (settings->state());

    // Three latencies plus 4096 samples, for example 3 × 704 + 4096 = 6208 at 44.1 kHz.
    const auto input = music (rate, 3 * expectedLatency + 4096);
    const auto fromLv2 = renderLv2 (*lv2, input, block);
    const auto fromVst3 = renderVst3 (vst3->instance(), input, block);

    EXPECT_EQ (lv2->latency(), expectedLatency) << "the latency port";
    // Bit-exact equality with no tolerance.
    EXPECT_EQ (firstDifference (fromLv2.left, fromVst3.left), -1);
    EXPECT_EQ (firstDifference (fromLv2.right, fromVst3.right), -1);
    EXPECT_GT (orvo::test::samplePeak (fromLv2.left), 0.5f) << "the music comes out";
    // The ceiling of -1.5 dB is 10^(-1.5/20) ≈ 0.841 in linear terms, plus 0.001 slack.
    EXPECT_LT (orvo::test::samplePeak (fromLv2.left), std::pow (10.0f, -1.5f / 20.0f) + 1.0e-3f)
        << "held under the ceiling";
}

// Blocks of 1 and 4096 cover both extremes. 704 and 1274 are the latencies expected at 44.1 and 96
// kHz.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks,
                          Lv2Render,
                          ::testing::Values (RenderCase{ 44100.0, 1, 704 },
                                             RenderCase{ 44100.0, 512, 704 },
                                             RenderCase{ 44100.0, 4096, 704 },
                                             RenderCase{ 96000.0, 1, 1274 },
                                             RenderCase{ 96000.0, 512, 1274 },
                                             RenderCase{ 96000.0, 4096, 1274 }),
                          [] (const auto& testInfo) {
                              // Produces names such as 44100Hz_block512.
                              return std::to_string ((int) testInfo.param.rate) + "Hz_block"
                                     + std::to_string (testInfo.param.block);
                          });

// The "bypass" port gives the latency-aligned bypass.
TEST (Lv2Bypass, PassesTheInputDelayedByTheLatency)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int fadeSamples = 384; // 8 ms
    auto lv2 = instantiate (rate, block);
    ASSERT_NE (lv2, nullptr);
    sendSettings (*lv2, *busySettings());
    // Bypass is set before the first run, after the busy settings.
    ASSERT_TRUE (lv2->setControl ("bypass", 1.0f));

    const auto input = music (rate, 8192);
    const auto output = renderLv2 (*lv2, input, block);
    const int latency = lv2->latency();
    ASSERT_GT (latency, 0);
    // The check starts after fade plus latency to skip any crossfade. From there each left output
    // sample must equal input i - latency exactly.
    for (int i = fadeSamples + latency; i < (int) input.left.size(); ++i)
        ASSERT_EQ (output.left[(size_t) i], input.left[(size_t) (i - latency)]) << "sample " << i;
}

// The host's audio thread runs the plug-in; after instantiation neither the
// processing nor parameter changes arriving with a block may allocate.
TEST (Lv2Realtime, RunAllocatesNothingWhileParametersChange)
{
    constexpr int block = 512, blocks = 100;
    auto lv2 = instantiate (48000.0, block);
    ASSERT_NE (lv2, nullptr);
    const auto input = music (48000.0, block * blocks);
    std::vector<float> left (block), right (block);

    std::size_t allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // Threshold steps down 0.1 dB per block and wraps every 80 blocks. Mode cycles through 3,
        // split alternates, and bypass turns on every ninth block, so changes arrive with nearly
        // every block.
        lv2->setControl ("threshold", -0.1f * (float) (b % 80));
        lv2->setControl ("mode", (float) (b % 3));
        lv2->setControl ("split", (float) (b % 2));
        lv2->setControl ("bypass", b % 9 == 8 ? 1.0f : 0.0f);
        const auto offset = (size_t) (b * block);

        // The counter spans only the run call, so allocations in setControl and in the loop's own
        // bookkeeping are not counted.
        orvo::test::AllocationCounter counter;
        lv2->run (input.left.data() + offset, input.right.data() + offset, left.data(), right.data(), block);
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
    // One run before saving, so the ports sent above have gone through a block before the state is
    // read.
    original->run (silence.data(), silence.data(), scratch.data(), scratch.data(), block);
    const auto saved = original->saveState();
    ASSERT_NE (saved.find ("StateString"), std::string::npos) << saved;
    // The decoded blob must equal the settings' own state blob byte for byte.
    EXPECT_EQ (pluginBlob (saved), settings->state()) << "the same blob as the VST3 saves for these settings";

    // One instance gets the settings as parameters, the other the saved state.
    auto direct = instantiate (rate, block);
    auto restored = instantiate (rate, block);
    ASSERT_TRUE (direct != nullptr && restored != nullptr);
    sendSettings (*direct, *settings);
    // direct gets ports and restored gets the saved state; identical output shows the state
    // carries everything the ports set.
    ASSERT_TRUE (restored->restoreState (saved));

    const auto input = music (rate, 16384);
    const auto fromDirect = renderLv2 (*direct, input, block);
    const auto fromRestored = renderLv2 (*restored, input, block);
    EXPECT_EQ (firstDifference (fromRestored.left, fromDirect.left), -1);
    EXPECT_EQ (firstDifference (fromRestored.right, fromDirect.right), -1);

    // Saving again after the restore must reproduce the same Turtle text.
    EXPECT_EQ (restored->saveState(), saved) << "the restored instance saves the same state";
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
    // Text that is not Turtle is refused outright.
    EXPECT_FALSE (instance->restoreState ("this is not Turtle"));

    // start and end are the quotes around the blob text after StateString; original is the text
    // between them.
    const auto start = before.find ("\"", before.find ("StateString"));
    const auto end = before.find ("\"", start + 1);
    ASSERT_NE (end, std::string::npos);
    const auto original = before.substr (start + 1, end - start - 1);
    // Each replacement damages the blob text: sizes that are negative or oversized, invalid
    // characters, a size with no data, the text one character short or long, and the data replaced
    // by asterisks of the same length.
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
        // lilv still parses each file, so restoreState succeeds; the damaged blob inside is what
        // must be refused, leaving the saved state as it was.
        ASSERT_TRUE (instance->restoreState (damaged)) << "lilv reads the file";
        EXPECT_EQ (instance->saveState(), before) << text;
    }
}

// A project saved with the bundle that announced its parameters as patch
// properties (state made by 11bb1a6 through lilv: the blob, and the port
// values of "enabled" and "freeWheeling", ports that are gone) loads into
// this one: the saved settings sound, and the host's later changes to a
// port still count.
TEST (Lv2State, AStateSavedByTheEarlierBundleRestores)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto restored = instantiate (rate, block);
    auto direct = instantiate (rate, block);
    ASSERT_TRUE (restored != nullptr && direct != nullptr);
    // Running instances, their ports at the defaults: one gets the state,
    // the other the same settings on its ports.
    runSilence (*restored, block);
    runSilence (*direct, block);
    // Restored into an instance that has already run, as when a host reloads a project into a live
    // instance.
    ASSERT_TRUE (restored->restoreState (readFile (ORVO_TEST_LV2_FIXTURES "/state-11bb1a6.ttl")));
    sendSettings (*direct, *busySettings());

    const auto input = music (rate, 16384);
    auto fromRestored = renderLv2 (*restored, input, block);
    auto fromDirect = renderLv2 (*direct, input, block);
    EXPECT_EQ (firstDifference (fromRestored.left, fromDirect.left), -1)
        << "the saved settings, not the ports' defaults";
    EXPECT_EQ (firstDifference (fromRestored.right, fromDirect.right), -1);

    // Both instances get the same port change; identical output shows the restored instance still
    // follows later port changes.
    ASSERT_TRUE (restored->setControl ("threshold", -3.0f));
    ASSERT_TRUE (direct->setControl ("threshold", -3.0f));
    fromRestored = renderLv2 (*restored, input, block);
    fromDirect = renderLv2 (*direct, input, block);
    EXPECT_EQ (firstDifference (fromRestored.left, fromDirect.left), -1) << "a port the host changes afterwards";
}

// Hosts hand the block length over as atom:Int or atom:Long, as the
// maximum or only the nominal length, or not at all. Each instantiates and
// sounds as an instance told the length; a run longer than the length
// prepared for sounds as the same run handed over in pieces of that length.
struct LengthCase
{
    const char* name;
    lv2host::BlockLengthOption option;
    // hostBlock is what the host announces and runs with; preparedBlock is the length the instance
    // is expected to prepare for.
    int hostBlock, preparedBlock;
};

class Lv2BlockLength : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P (Lv2BlockLength, InstantiatesAndSoundsAsTheLengthSays)
{
    constexpr double rate = 44100.0;
    const auto [name, option, hostBlock, preparedBlock] = GetParam();
    auto lv2 = instantiate (rate, hostBlock, option);
    ASSERT_NE (lv2, nullptr) << name;
    // The reference is told preparedBlock directly, in the default option form.
    auto reference = instantiate (rate, preparedBlock);
    ASSERT_NE (reference, nullptr);
    sendSettings (*lv2, *busySettings());
    sendSettings (*reference, *busySettings());

    const auto input = music (rate, 40000);
    const auto fromLv2 = renderLv2 (*lv2, input, hostBlock);
    Stereo fromReference{ std::vector<float> (input.left.size()), std::vector<float> (input.left.size()) };
    // Each host-sized run is fed to the reference in pieces of at most preparedBlock; a 9000 run
    // at 4096 gives 4096, 4096 and 808.
    for (size_t run = 0; run < input.left.size(); run += (size_t) hostBlock)
    {
        const auto runEnd = std::min (input.left.size(), run + (size_t) hostBlock);
        for (size_t pos = run; pos < runEnd; pos += (size_t) preparedBlock)
        {
            const int n = (int) std::min ((size_t) preparedBlock, runEnd - pos);
            reference->run (input.left.data() + pos,
                            input.right.data() + pos,
                            fromReference.left.data() + pos,
                            fromReference.right.data() + pos,
                            n);
        }
    }
    EXPECT_EQ (firstDifference (fromLv2.left, fromReference.left), -1);
    EXPECT_EQ (firstDifference (fromLv2.right, fromReference.right), -1);
    EXPECT_GT (orvo::test::samplePeak (fromLv2.left), 0.5f) << "the music comes out";
}

constexpr int fallbackLength = 4096; // what an instance prepares for when the host says nothing

// Every case with a 1024 host block must match an instance told 1024. The last case must match a
// 9000-sample run split into fallback-sized pieces.
INSTANTIATE_TEST_SUITE_P (
    HostForms,
    Lv2BlockLength,
    ::testing::Values (LengthCase{ "MaxAsInt", lv2host::BlockLengthOption::maxAsInt, 1024, 1024 },
                       LengthCase{ "MaxAsLong", lv2host::BlockLengthOption::maxAsLong, 1024, 1024 },
                       LengthCase{ "NominalAsInt", lv2host::BlockLengthOption::nominalAsInt, 1024, 1024 },
                       LengthCase{ "NominalAsLong", lv2host::BlockLengthOption::nominalAsLong, 1024, 1024 },
                       LengthCase{ "None", lv2host::BlockLengthOption::none, 1024, 1024 },
                       LengthCase{
                           "NoneLongerThanTheFallback", lv2host::BlockLengthOption::none, 9000, fallbackLength }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Audacity asks for the latency before it runs the plug-in, and compensates
// only what it was told then.
TEST (Lv2Latency, IsOnThePortBeforeTheFirstRun)
{
    auto lv2 = instantiate (44100.0, 512);
    ASSERT_NE (lv2, nullptr);
    // The latency is read with no run at all; 704 is the same latency the 44.1 kHz render cases
    // expect.
    EXPECT_EQ (lv2->latency(), 704);
}
