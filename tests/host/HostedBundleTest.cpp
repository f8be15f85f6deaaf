/*
 * Loads the built VST3 bundle through the render tool's hosting layer and checks what a host sees
 * of it: the factory's published classes, the scanned description, buses, parameters, latency,
 * bypass, processing and saved state. The HostedFactory tests read the factory data without
 * instantiating anything. Each TEST_F gets its own freshly loaded instance from SetUp, so
 * parameter changes made in one test never reach another. The latency test prepares an
 * OrvoAudioProcessor built into this binary next to the hosted one and compares their latencies.
 * Bypass checks read the plug-in's own saved blob through savedValue, so they see the value the
 * plug-in holds rather than the host's cached value.
 */
#include "processor/PluginProcessor.h"
#include "tools/render/hosting/FactoryInfo.h"
#include "tools/render/hosting/HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Path of the bundle under test, taken from the ORVO_TEST_BUNDLE macro; every test here loads from
// it.
const juce::File bundle{ ORVO_TEST_BUNDLE };

// Callers pass exactly eight prefix bytes, so the id is those eight bytes followed by the eight
// characters of codes. Any bytes that neither part fills stay zero from the value-initialised
// array.
std::array<std::uint8_t, 16> classId (std::initializer_list<std::uint8_t> prefix)
{
    std::array<std::uint8_t, 16> id{};
    std::copy (prefix.begin(), prefix.end(), id.begin());
    const char codes[] = "ArvlOrv1"; // manufacturer code, then plug-in code
    // Index 8 + i writes into the back half only; the terminating null of codes is never copied.
    for (int i = 0; i < 8; ++i)
        id[(size_t) (8 + i)] = (std::uint8_t) codes[i];
    return id;
}

// Linear scan that returns the first class whose category equals the given text, or nullptr when
// none does; a second class with the same category is never returned.
const render::FactoryClass* findCategory (const render::FactoryInfo& info, const char* category)
{
    for (const auto& c : info.classes)
        if (c.category == category)
            return &c;
    return nullptr;
}

// SetUp asserts on the loaded instance, and a fatal failure in SetUp stops gtest from running the
// test body, so the bodies may dereference hosted without checking it.
class HostedBundle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        hosted = render::HostedPlugin::load (bundle, error);
        ASSERT_NE (hosted, nullptr) << error;
    }

    // Shorthand for the JUCE instance inside the hosted wrapper; usable only after SetUp
    // succeeded.
    juce::AudioPluginInstance& plugin() { return hosted->instance(); }

    // The plug-in's own saved value for a parameter, read from the state the host stores.
    static float savedValue (const juce::MemoryBlock& blob, const char* id)
    {
        // getXmlFromBinary gives null unless the bytes hold JUCE's binary XML form; the NaN
        // returned then fails any EXPECT_EQ, because NaN equals nothing.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        if (xml == nullptr)
            return std::nanf ("");
        // Looks for the PARAM child whose id attribute matches and reads its value attribute; a
        // parameter that is absent also yields NaN.
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return (float) param->getDoubleAttribute ("value");
        return std::nanf ("");
    }

    // Owned by the fixture and destroyed with it after each test.
    std::unique_ptr<render::HostedPlugin> hosted;
};
} // namespace

// Reads the factory's published records directly, so the class ids, flags and second class-info
// record are checked as the bundle stores them, not as a scan reports them.
TEST (HostedFactory, PublishesTheComponentAndControllerWithTheirClassIds)
{
    render::FactoryInfo info;
    juce::String error;
    ASSERT_TRUE (render::readFactory (bundle, info, error)) << error;

    EXPECT_EQ (info.vendor, "Tessaly Audio");
    EXPECT_TRUE (info.url.isNotEmpty());
    EXPECT_EQ (info.email, "");
    // The mask isolates bit 0x10, which is the only factory flag this test requires; all other
    // flag bits are ignored.
    EXPECT_EQ (info.flags & 0x10, 0x10) << "class strings are Unicode";

    const auto* component = findCategory (info, "Audio Module Class");
    const auto* controller = findCategory (info, "Component Controller Class");
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);

    // Both ids share their first four bytes and the code characters in the back half, and differ
    // only in bytes 4 to 7. formatClassId prints the actual id when a comparison fails.
    EXPECT_EQ (component->classId, classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB }))
        << render::formatClassId (component->classId);
    EXPECT_EQ (controller->classId, classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD }))
        << render::formatClassId (controller->classId);

    // A false hasInfo2 ends the whole test at that point, not just this iteration, because ASSERT
    // returns from the test function.
    for (const auto* c : { component, controller })
    {
        SCOPED_TRACE (c->category);
        EXPECT_EQ (c->name, "RO Dizedad");
        // 0x7FFFFFFF is the largest signed 32-bit value, which is the cardinality the test expects
        // for both classes.
        EXPECT_EQ (c->cardinality, 0x7FFFFFFF);
        ASSERT_TRUE (c->hasInfo2);
        EXPECT_EQ (c->vendor, "Tessaly Audio");
        EXPECT_EQ (c->version, "1.13.3");
        EXPECT_EQ (c->classFlags, 0u);
        // Only the prefix is checked, so any SDK release with that prefix passes.
        EXPECT_TRUE (c->sdkVersion.startsWith ("VST 3.")) << c->sdkVersion;
    }
    // Only the component's subcategory string is pinned; the controller's is not checked.
    EXPECT_EQ (component->subCategories, "Fx");
}

TEST (HostedFactory, ProgramListHasOneNamedProgram)
{
    render::FactoryInfo info;
    juce::String error;
    ASSERT_TRUE (render::readFactory (bundle, info, error)) << error;
    // The count and names are read only after the factory reading reports that it found unit info.
    ASSERT_TRUE (info.hasUnitInfo);
    EXPECT_EQ (info.programListCount, 1);
    EXPECT_EQ (info.programNames, juce::StringArray ("Default"));
}

TEST_F (HostedBundle, ScanShowsTheIdentityAndStereoBuses)
{
    const auto& d = hosted->description();
    EXPECT_EQ (d.name, "RO Dizedad");
    EXPECT_EQ (d.manufacturerName, "Tessaly Audio");
    EXPECT_EQ (d.version, "1.13.3");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);

    // The default layout must be exactly one input bus and one output bus, each with two channels.
    ASSERT_EQ (plugin().getBusCount (true), 1);
    ASSERT_EQ (plugin().getBusCount (false), 1);
    EXPECT_EQ (plugin().getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin().getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin().getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin().getMainBusNumOutputChannels(), 2);

    // setChannels (1) must succeed and leave a mono output. The switch back to 2 must succeed too,
    // so the layout change is covered in both directions.
    EXPECT_TRUE (hosted->setChannels (1));
    EXPECT_EQ (plugin().getMainBusNumOutputChannels(), 1);
    EXPECT_TRUE (hosted->setChannels (2));
}

// The table lists the parameters in index order. Other tests index into that order: bypass is at
// 2, auto release at 9, mode at 11, and ceiling at 13.
TEST_F (HostedBundle, ListsFifteenParametersWithTheirDefaultsAndLabels)
{
    struct Expected
    {
        const char* name;
        float normalisedDefault; // worked out from each range by hand
        const char* defaultText;
        const char* label;
    };
    const Expected table[] = {
        { "Threshold", 1.0f, "0.0", "dB" },
        { "Split Bass", 0.0f, "Off", "" },
        { "Bypass", 0.0f, "Off", "" },
        { "Bass Limiting", 0.0f, "0", "%" },
        { "Clip Gain Match", 1.0f, "On", "" },
        { "Clip Drive", 0.0f, "0.0", "dB" },
        { "Clip Type", 0.0f, "Soft", "" },
        { "Attack", 0.5f, "15.00", "ms" },  // the skew puts 15 ms at the middle
        { "Release", 0.5f, "150.0", "ms" }, // and 150 ms
        { "Auto Release", 1.0f, "On", "" },
        { "Bite", 0.0f, "0", "%" },
        { "Mode", 0.0f, "Clean", "" },
        { "Look-ahead", 2.0f / 4.5f, "2.5", "ms" },
        { "Ceiling", 5.0f / 6.0f, "-1.0", "dB" },
        { "Delta", 0.0f, "Off", "" },
    };

    const auto& params = plugin().getParameters();
    ASSERT_EQ (params.size(), 15);
    // 2.0f / 4.5f is about 0.444 and 5.0f / 6.0f about 0.833; both must match within the 1e-4
    // tolerance.
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (table[i].name);
        auto* p = params[i];
        EXPECT_EQ (p->getName (64), table[i].name);
        EXPECT_NEAR (p->getDefaultValue(), table[i].normalisedDefault, 1.0e-4);
        // A freshly loaded instance must already sit at its defaults, so its current value is held
        // to the same number.
        EXPECT_NEAR (p->getValue(), table[i].normalisedDefault, 1.0e-4);
        // The text for the default value, capped at 64 characters, must match the plug-in's own
        // formatting, for example two decimals for attack but one for release.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), table[i].defaultText);
        EXPECT_EQ (p->getLabel(), table[i].label);
        EXPECT_TRUE (p->isAutomatable());
    }
}

TEST_F (HostedBundle, HostSeesTheLatencyThePlugInReportsAtEachRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // A new direct processor for each rate, so no earlier preparation carries over into the
        // comparison.
        OrvoAudioProcessor direct;
        direct.prepareToPlay (rate, 512);
        // The latency returned by the host's prepare must equal what the directly built processor
        // reports for the same rate and block size.
        EXPECT_EQ (hosted->prepare (rate, 512), direct.getLatencySamples());
        EXPECT_GE (plugin().getLatencySamples(), 0);
    }
}

TEST_F (HostedBundle, HostBypassIsThePlugInsBypassParameter)
{
    auto* bypass = plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (64), "Bypass");
    // The host's bypass must be the same object as parameter 2, not a separate host-side
    // parameter.
    EXPECT_EQ (bypass, plugin().getParameters()[2]);

    bypass->setValueNotifyingHost (1.0f);
    // Reading the plug-in's saved blob shows the plug-in itself received the change, not just the
    // host wrapper.
    EXPECT_EQ (savedValue (hosted->getPluginState(), "bypass"), 1.0f);
    bypass->setValueNotifyingHost (0.0f);
    EXPECT_EQ (savedValue (hosted->getPluginState(), "bypass"), 0.0f);
}

TEST_F (HostedBundle, BypassedFromTheStartPassesTheInputDelayedByTheLatency)
{
    // Bypass is set before prepare, so processing is bypassed from the first sample. The
    // comparison below therefore holds from sample 0 with no crossfade allowance.
    plugin().getBypassParameter()->setValueNotifyingHost (1.0f);
    constexpr int block = 256, blocks = 40;
    const int latency = hosted->prepare (48000.0, block);
    // 256 × 40 = 10240 samples, so the latency must stay under 5120. That way most of the output
    // is delayed input rather than leading zeros.
    ASSERT_LT (latency, block * blocks / 2);

    // Seed 7 makes the noise repeatable; nextFloat lies in [0, 1), so samples lie in [-0.5, 0.5).
    juce::Random random (7);
    std::vector<float> input ((size_t) (block * blocks)), output (input.size());
    for (auto& s : input)
        s = random.nextFloat() - 0.5f;

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // Both channels get identical input, but only channel 0 is recorded.
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + b * block, block);
        // processBlock works in place, which is why the buffer is refilled from input before every
        // block.
        plugin().processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, output.begin() + b * block);
    }

    for (int i = 0; i < (int) input.size(); ++i)
    {
        // During the first latency samples the expected output is silence; after that, output i is
        // input i - latency. With a latency of 100, for example, output 100 must equal input 0.
        const auto expected = i >= latency ? input[(size_t) (i - latency)] : 0.0f;
        ASSERT_NEAR (output[(size_t) i], expected, 1.0e-6f) << "sample " << i;
    }
}

// Switching the host's bypass while audio runs crossfades (8 ms) to the input
// delayed by the latency, so the track stays in time.
TEST_F (HostedBundle, HostBypassSwitchedWhilePlayingEndsOnTheDelayedInput)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256, blocks = 40, switchBlock = 10;
    constexpr int fadeSamples = 384; // 8 ms at 48 kHz
    // The latency returned here shifts the comparison at the end.
    const int latency = hosted->prepare (rate, block);

    juce::Random random (11);
    std::vector<float> input ((size_t) (block * blocks)), output (input.size());
    // Seed 11 gives noise different from the previous test's, scaled into [-0.45, 0.45).
    for (auto& s : input)
        s = 0.9f * (random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // Bypass is engaged just before block 10 is processed, which is sample 2560.
        if (b == switchBlock)
            plugin().getBypassParameter()->setValueNotifyingHost (1.0f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input.data() + b * block, block);
        plugin().processBlock (buffer, midi);
        // Channel 1 is recorded here, so the right channel is covered where the previous test read
        // the left.
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + block, output.begin() + b * block);
    }

    // A block of slack after the fade for when the host delivers the change.
    const int settled = (switchBlock + 1) * block + fadeSamples;
    // settled = 11 × 256 + 384 = 3200. The check starts latency samples later and needs at least
    // one sample before the 10240 end.
    ASSERT_LT (settled + latency, (int) input.size());
    for (int i = settled + latency; i < (int) input.size(); ++i)
        ASSERT_NEAR (output[(size_t) i], input[(size_t) (i - latency)], 1.0e-6f) << "sample " << i;
}

// Moves five parameters, saves through the host, restores into a second loaded instance, and
// requires equal displayed values and identical plug-in bytes.
TEST_F (HostedBundle, StateSavedThroughTheHostRestoresInASecondInstance)
{
    // By the table order these are threshold, split bass, attack, mode and ceiling, each set to a
    // normalised value.
    const std::pair<int, float> changes[] = { { 0, 0.35f }, { 1, 1.0f }, { 7, 0.8f }, { 11, 1.0f }, { 13, 0.25f } };
    for (auto [index, value] : changes)
        plugin().getParameters()[index]->setValueNotifyingHost (value);

    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);
    // The host-level state wraps the plug-in's own blob; pluginBlobFromHostState extracts that
    // blob so it can be inspected.
    const auto blob = render::pluginBlobFromHostState (saved);
    ASSERT_GT (blob.getSize(), 8u);
    // The blob must be longer than its 8-byte header and begin with the "VC2!" magic that JUCE's
    // binary XML form starts with, the same form savedValue parses.
    EXPECT_EQ (std::memcmp (blob.getData(), "VC2!", 4), 0);

    juce::String error;
    auto second = render::HostedPlugin::load (bundle, error);
    ASSERT_NE (second, nullptr) << error;
    // The second instance gets the whole host-level state, not the extracted blob.
    second->instance().setStateInformation (saved.getData(), (int) saved.getSize());

    const auto& before = plugin().getParameters();
    const auto& after = second->instance().getParameters();
    ASSERT_EQ (before.size(), after.size());
    for (int i = 0; i < before.size(); ++i)
        // As text: the plug-in snaps values to their interval, so the first
        // host's cache may hold a value between two steps.
        EXPECT_EQ (after[i]->getCurrentValueAsText(), before[i]->getCurrentValueAsText()) << before[i]->getName (64);

    // Byte-equal blobs show the restore loses nothing the plug-in saves.
    EXPECT_EQ (second->getPluginState(), blob) << "the restored instance saves the same bytes";
}

TEST_F (HostedBundle, HostReadsTheRestoredPositionOfASwitchOrChoice)
{
    // The host parks a switch or a choice at an odd normalised value, saves,
    // moves it within the same position and restores: it must read the value
    // of the restored position, not the one it last set.
    struct Case
    {
        int index;
        float parked, moved, restored;
    };
    // Split bass at 0.197 is in the off half, so it restores to 0. Auto release at 0.646 is in the
    // on half and restores to 1. Mode has three choices: 0.3 × 2 = 0.6 and 0.7 × 2 = 1.4 both
    // round to index 1, which restores to 0.5.
    const Case cases[] = { { 1, 0.197f, 0.3f, 0.0f }, { 9, 0.646f, 0.7f, 1.0f }, { 11, 0.3f, 0.7f, 0.5f } };
    for (const auto& c : cases)
    {
        auto* parameter = plugin().getParameters()[c.index];
        SCOPED_TRACE (parameter->getName (64));
        parameter->setValueNotifyingHost (c.parked);
        juce::MemoryBlock saved;
        plugin().getStateInformation (saved);
        parameter->setValueNotifyingHost (c.moved);
        plugin().setStateInformation (saved.getData(), (int) saved.getSize());
        // Exact equality is required: the host must read the restored position's own normalised
        // value, not the parked or moved one.
        EXPECT_EQ (parameter->getValue(), c.restored);
    }
}

TEST_F (HostedBundle, ProcessesMonoAndStereoThroughTheHost)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        // ASSERT so that a rejected layout stops the test before a buffer of the wrong width is
        // processed.
        ASSERT_TRUE (hosted->setChannels (channels));
        // Prepared after each layout change and paired with releaseResources at the end of the
        // pass.
        hosted->prepare (44100.0, 128);

        juce::AudioBuffer<float> buffer (channels, 128);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int b = 0; b < 50; ++b)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (b * 128 + i)));
            plugin().processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 128; ++i)
                {
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
                    peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
                }
        }
        // A peak above 0.1 shows the sine gets through rather than being silenced.
        EXPECT_GT (peak, 0.1f) << "a -6 dBFS sine comes out";
        plugin().releaseResources();
    }
}
