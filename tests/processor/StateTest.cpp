#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
std::map<juce::String, float> plainValues (OrvoAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

void setParam (OrvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// A blob as the host stores it: magic, little-endian length, text, zero.
juce::MemoryBlock blob (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blob (const juce::String& text)
{
    return blob (text, (int) text.getNumBytesAsUTF8());
}

void restore (OrvoAudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

const juce::String onlyCeiling =
    R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="ceiling" value="-3"/></STATE>)";
} // namespace

TEST (SavedState, BlobLayoutAndRoundTripOfEveryValue)
{
    OrvoAudioProcessor source;
    const std::pair<const char*, float> changes[] = {
        { ParamIds::threshold, -7.3f }, { ParamIds::split, 1.0f },     { ParamIds::bass, 42.0f },
        { ParamIds::match, 0.0f },      { ParamIds::clipDrive, 4.2f }, { ParamIds::clipMode, 1.0f },
        { ParamIds::attack, 123.45f },  { ParamIds::release, 777.7f }, { ParamIds::autoRelease, 0.0f },
        { ParamIds::bite, 63.0f },      { ParamIds::mode, 2.0f },      { ParamIds::lookahead, 1.7f },
        { ParamIds::ceiling, -2.4f },   { ParamIds::delta, 1.0f },     { ParamIds::bypass, 1.0f },
    };
    for (const auto& [id, value] : changes)
        setParam (source, id, value);
    source.parameters.state.setProperty ("compact", true, nullptr);

    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    ASSERT_GT (saved.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (saved.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length, saved.getSize() - 9);
    EXPECT_EQ (bytes[saved.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <STATE)"));
    EXPECT_FALSE (text.containsChar ('\n'));

    OrvoAudioProcessor target;
    restore (target, saved);
    EXPECT_EQ (plainValues (target), plainValues (source));
    EXPECT_TRUE ((bool) target.parameters.state.getProperty ("compact"));

    for (const auto& [id, value] : changes)
        EXPECT_NEAR (plainValues (target)[id], value, 1.0e-4f) << id;
}

TEST (SavedState, CorruptInputLeavesTheStateUntouched)
{
    const juce::String valid =
        R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id="threshold" value="-9"/></STATE>)";
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };
    const std::vector<Case> cases = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (blob (valid).getData(), 8) },
        { "wrong magic",
          [&]
          {
              auto b = blob (valid);
              static_cast<char*> (b.getData())[0] = 'X';
              return b;
          }() },
        { "length zero", blob (valid, 0) },
        { "length negative", blob (valid, -5) },
        { "length past the end, truncated XML",
          [&]
          {
              auto b = blob (valid, 100000);
              b.setSize (40);
              return b;
          }() },
        { "not XML", blob ("this is not xml at all") },
        { "another root", blob (R"(<?xml version="1.0"?> <OTHER><PARAM id="threshold" value="-9"/></OTHER>)") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrvoAudioProcessor p;
        setParam (p, ParamIds::threshold, -4.0f);
        p.parameters.state.setProperty ("darkMode", true, nullptr);
        const auto before = plainValues (p);
        restore (p, c.data);
        EXPECT_EQ (plainValues (p), before);
        EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    }
}

TEST (SavedState, LengthLargerThanTheDataParsesWhatIsPresent)
{
    OrvoAudioProcessor p;
    auto b = blob (onlyCeiling, 100000);
    restore (p, b);
    EXPECT_NEAR (plainValues (p)[ParamIds::ceiling], -3.0f, 1.0e-5f);
}

TEST (SavedState, LowerCaseRootIsAcceptedAndMissingParametersTakeDefaults)
{
    for (const auto& text : { onlyCeiling, onlyCeiling.replace ("STATE", "state") })
    {
        SCOPED_TRACE (text);
        OrvoAudioProcessor p;
        setParam (p, ParamIds::threshold, -12.0f);
        setParam (p, ParamIds::mode, 2.0f);
        restore (p, blob (text));

        OrvoAudioProcessor fresh;
        auto expected = plainValues (fresh);
        expected[ParamIds::ceiling] = -3.0f;
        const auto actual = plainValues (p);
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (actual.at (id), value, 1.0e-5f) << id;
    }
}

TEST (SavedState, UnknownParametersAndViewPropertiesSurvive)
{
    OrvoAudioProcessor p;
    restore (p,
             blob (R"(<?xml version="1.0" encoding="UTF-8"?> <STATE darkMode="1" compact="1">)"
                   R"(<PARAM id="threshold" value="-2.5"/><PARAM id="future" value="3"/></STATE>)"));
    EXPECT_NEAR (plainValues (p)[ParamIds::threshold], -2.5f, 1.0e-5f);
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("compact"));
    EXPECT_TRUE (p.parameters.state.getChildWithProperty ("id", "future").isValid());
}
