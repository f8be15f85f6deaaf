// The control ports and the block length options, on a processor of their
// own: which value wins between a host's port and the editor, and what a
// host's options come to.

#include "lv2/ControlPorts.h"
#include "lv2/BlockLength.h"
#include "lv2/PortLayout.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <cmath>
#include <deque>
#include <string>

namespace
{
// A processor with one float per control port. Each float is connected to ControlPorts by index
// and starts at its parameter's default in port form, as a host would fill the ports before its
// first run.
struct Ports
{
    Ports()
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            // portValue turns the normalised default into the value a port holds; the tests later
            // compare against plain, the parameter's value in its own units.
            values[i] = lv2::ControlPorts::portValue (*parameters[i], parameters[i]->getDefaultValue());
            controls.connect (i, &values[i]);
        }
    }

    // The parameter's current value in its own units, for example dB for threshold; expects an id
    // that exists.
    float plain (const char* id) const
    {
        auto* p = parameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    juce::RangedAudioParameter* parameter (const char* id) const
    {
        for (auto* p : parameters)
            if (p->getParameterID() == id)
                return p;
        return nullptr;
    }

    // A reference into values for the port tied to this id; writing through it is how a test plays
    // the host changing a port. An unknown id throws instead of returning a reference.
    float& port (const char* id)
    {
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i]->getParameterID() == id)
                return values[i];
        throw std::logic_error (id);
    }

    OrvoAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters = lv2::portParameters (processor);
    lv2::ControlPorts controls{ processor };
    // Members initialise in declaration order: parameters and controls both need processor, and
    // values takes its size from parameters. values is never resized after the ports are
    // connected, so the connected addresses stay valid.
    std::vector<float> values = std::vector<float> (parameters.size());
};

// What the editor does: a gesture on the parameter itself.
void editorSets (juce::RangedAudioParameter& p, float plain)
{
    // The begin and end calls bracket the change as an editor gesture, and the plain value is
    // converted to normalised before it is set.
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
    p.endChangeGesture();
}
} // namespace

// Trace: the port at -6 gives -6. The editor then sets -9, and two applies with the port still at
// -6 leave -9, because an unchanged port is not pushed again. A new port value of -2 then wins.
TEST (Lv2ControlPorts, AChangedPortSetsItsParameterAnUnchangedOneLeavesTheEditorsValue)
{
    Ports ports;
    ports.port ("threshold") = -6.0f;
    ports.controls.apply();
    EXPECT_FLOAT_EQ (ports.plain ("threshold"), -6.0f);

    editorSets (*ports.parameter ("threshold"), -9.0f);
    ports.controls.apply();
    // The second apply shows an unchanged port stays ignored on later blocks too, not only on the
    // first.
    ports.controls.apply();
    EXPECT_FLOAT_EQ (ports.plain ("threshold"), -9.0f) << "the port did not change, so the editor's value stands";

    ports.port ("threshold") = -2.0f;
    ports.controls.apply();
    EXPECT_FLOAT_EQ (ports.plain ("threshold"), -2.0f) << "the host's later change stands";
}

TEST (Lv2ControlPorts, ARestoredStateStandsUntilTheHostChangesAPort)
{
    Ports ports;
    // The first apply records the default port values as the baseline before the restore happens.
    ports.controls.apply();
    editorSets (*ports.parameter ("ceiling"), -3.0f); // as a restore sets it
    ports.port ("ceiling") = -0.5f;                   // a host that restores its own, older, port values
    // adoptPortValues is expected to take the ports' current -0.5 as the baseline, so the next
    // apply does not treat it as a host change over the restored -3.
    ports.controls.adoptPortValues();
    ports.controls.apply();
    EXPECT_FLOAT_EQ (ports.plain ("ceiling"), -3.0f);

    // A port move after that, to -2, must still take effect.
    ports.port ("ceiling") = -2.0f;
    ports.controls.apply();
    EXPECT_FLOAT_EQ (ports.plain ("ceiling"), -2.0f);
}

// Values a host may put in a port: out of range, between a choice's steps,
// not a number at all.
TEST (Lv2ControlPorts, ValuesOutsideARangeAreHeldToIt)
{
    struct Case
    {
        const char* id;
        float port, expected;
    };
    // Each case uses a fresh Ports. Values outside the range clamp to its ends (threshold -80
    // gives -20, 7 gives 0). Choices take the nearest index (mode 1.4 gives 1, 9 gives 2).
    // Switches split at half (split 0.7 is on, 0.2 is off). Attack 0 rises to 0.05.
    const Case cases[] = {
        { "threshold", -80.0f, -20.0f }, { "threshold", 7.0f, 0.0f }, { "mode", 1.4f, 1.0f },
        { "mode", 9.0f, 2.0f },          { "clipmode", -3.0f, 0.0f }, { "split", 0.7f, 1.0f },
        { "split", 0.2f, 0.0f },         { "attack", 0.0f, 0.05f },
    };
    for (const auto& c : cases)
    {
        Ports ports;
        ports.port (c.id) = c.port;
        ports.controls.apply();
        EXPECT_FLOAT_EQ (ports.plain (c.id), c.expected) << c.id << " = " << c.port;
    }

    Ports ports;
    ports.port ("threshold") = -4.0f;
    ports.controls.apply();
    // NaN and both infinities must be ignored, so -4, the last value applied, stays.
    for (float bad : { std::nanf (""), INFINITY, -INFINITY })
    {
        ports.port ("threshold") = bad;
        ports.controls.apply();
        EXPECT_FLOAT_EQ (ports.plain ("threshold"), -4.0f) << bad;
    }
}

namespace
{
// A minimal URID map. Each new URI is appended and gets its 1-based position, so the first URI
// maps to 1 and a repeated URI gets its earlier id back.
struct Map
{
    Map()
    {
        // The handle points back at this Map, so the object must not be copied or moved while
        // feature is in use.
        feature.handle = this;
        // A lambda without captures converts to the plain function pointer the C struct requires.
        feature.map = [] (LV2_URID_Map_Handle h, const char* uri)
        {
            auto& known = static_cast<Map*> (h)->uris;
            for (size_t i = 0; i < known.size(); ++i)
                if (known[i] == uri)
                    return (LV2_URID) i + 1;
            known.emplace_back (uri);
            return (LV2_URID) known.size();
        };
    }
    // Goes through the feature's own function, so the test maps URIs exactly as the code under
    // test will.
    LV2_URID operator() (const char* uri) { return feature.map (this, uri); }
    std::deque<std::string> uris;
    LV2_URID_Map feature;
};

// One host form of a block-length option: key and type URIs, the declared size in bytes, the
// value, and the length fromOptions should return.
struct OptionCase
{
    const char* name;
    const char* key;
    const char* type;
    uint32_t size;
    int64_t value;
    int expected;
};
} // namespace

class Lv2BlockLengthOption : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P (Lv2BlockLengthOption, GivesTheLengthToPrepareFor)
{
    const auto& c = GetParam();
    Map map;
    const int32_t asInt = (int32_t) c.value;
    const float asFloat = (float) c.value;
    // Storage is picked to match the declared size and type: size 8 points at the int64 itself, a
    // float type at the float copy, and anything else at the 32-bit int copy. MaxLongOfFourBytes,
    // for example, hands over 4 bytes holding int 256.
    const void* value = c.size == 8                               ? (const void*) &c.value
                        : std::string (c.type) == LV2_ATOM__Float ? (const void*) &asFloat
                                                                  : (const void*) &asInt;
    // A minBlockLength entry comes first, so fromOptions must pass over options it does not want.
    // The last entry terminates the list as the LV2 options interface requires.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__minBlockLength), 4, map (LV2_ATOM__Int), &asInt },
        { LV2_OPTIONS_INSTANCE, 0, map (c.key), c.size, map (c.type), value },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    EXPECT_EQ (lv2::BlockLength::fromOptions (options, map.feature), c.expected);
}

// Expected results: 2^40 caps at largest. Zero and -5 give fallback. A 2-byte size or a String
// type gives fallback. A sequenceSize key is not a block length, so it also gives fallback.
// NominalOnly shows the nominal length is used when no maximum is given.
INSTANTIATE_TEST_SUITE_P (
    HostForms,
    Lv2BlockLengthOption,
    ::testing::Values (
        OptionCase{ "MaxInt", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 4, 1024, 1024 },
        OptionCase{ "MaxLong", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, 8, 2048, 2048 },
        OptionCase{ "MaxIntOfEightBytes", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 8, 512, 512 },
        OptionCase{ "MaxLongOfFourBytes", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, 4, 256, 256 },
        OptionCase{ "MaxFloat", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Float, 4, 300, 300 },
        OptionCase{ "NominalOnly", LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Long, 8, 128, 128 },
        OptionCase{
            "Huge", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, 8, int64_t{ 1 } << 40, lv2::BlockLength::largest },
        OptionCase{ "Zero", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 4, 0, lv2::BlockLength::fallback },
        OptionCase{ "Negative", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 4, -5, lv2::BlockLength::fallback },
        OptionCase{ "WrongSize", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, 2, 64, lv2::BlockLength::fallback },
        OptionCase{ "NotANumber", LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__String, 4, 64, lv2::BlockLength::fallback },
        OptionCase{ "None", LV2_BUF_SIZE__sequenceSize, LV2_ATOM__Int, 4, 64, lv2::BlockLength::fallback }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A null options list, as a host offering no options would pass, must also give the fallback.
TEST (Lv2BlockLengthOption, NoOptionsAtAllGiveTheFallback)
{
    Map map;
    EXPECT_EQ (lv2::BlockLength::fromOptions (nullptr, map.feature), lv2::BlockLength::fallback);
}
