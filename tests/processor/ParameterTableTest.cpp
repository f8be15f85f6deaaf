/*
 * Pins the host-facing parameter set: ids, names, labels, defaults and version hints in order, the
 * skewed attack and release ranges, and snapping to each range's interval. It also covers how
 * arbitrary normalised values land on switches and choices, and the consistency of every row of
 * orvo::parameterTable. The last test checks that controlsFrom turns non-finite values into
 * defaults. Each test builds its own processor, so parameter changes never carry over from one
 * test to the next.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace
{
// One expected row per parameter; the table must stay in the order that getParameters returns
// them.
struct Expected
{
    const char* id;
    const char* name;
    float defaultValue;
    const char* label;
};

// Defaults in the parameter's own units; labels as the host shows them.
const Expected table[] = {
    { "threshold", "Threshold", 0.0f, "dB" },
    { "split", "Split Bass", 0.0f, "" },
    { "bypass", "Bypass", 0.0f, "" },
    { "bass", "Bass Limiting", 0.0f, "%" },
    { "match", "Clip Gain Match", 1.0f, "" },
    { "clipdrive", "Clip Drive", 0.0f, "dB" },
    { "clipmode", "Clip Type", 0.0f, "" },
    { "attack", "Attack", 15.0f, "ms" },
    { "release", "Release", 150.0f, "ms" },
    { "autorelease", "Auto Release", 1.0f, "" },
    { "bite", "Bite", 0.0f, "%" },
    { "mode", "Mode", 0.0f, "" },
    { "lookahead", "Look-ahead", 2.5f, "ms" },
    { "ceiling", "Ceiling", -1.0f, "dB" },
    { "delta", "Delta", 0.0f, "" },
};
} // namespace

TEST (ParameterTable, FreshInstanceReportsFifteenParametersInOrder)
{
    OrvoAudioProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 15);

    // Row i is compared with parameter i, so order matters as well as content; getName(100) allows
    // up to 100 characters, so no name is shortened.
    for (int i = 0; i < 15; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (table[i].id);
        EXPECT_EQ (p->getParameterID(), table[i].id);
        EXPECT_EQ (p->getName (100), table[i].name);
        EXPECT_EQ (p->getLabel(), table[i].label);
        // The default is stored normalised; converting it back compares it in the parameter's own
        // units.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), table[i].defaultValue);
        EXPECT_EQ (p->getVersionHint(), 1);
    }
}

namespace
{
juce::RangedAudioParameter& param (OrvoAudioProcessor& p, const char* id)
{
    // EXPECT_NE records a failure but does not stop the test.
    auto* parameter = p.parameters.getParameter (id);
    EXPECT_NE (parameter, nullptr) << id;
    return *parameter;
}
} // namespace

TEST (ParameterTable, SkewedRangesPutTheChosenValueAtTheMiddle)
{
    OrvoAudioProcessor processor;
    struct Case
    {
        const char* id;
        float normalised, expected;
    };
    const Case cases[] = {
        { ParamIds::attack, 0.5f, 15.0f },   { ParamIds::attack, 0.0f, 0.05f }, { ParamIds::attack, 1.0f, 10000.0f },
        { ParamIds::release, 0.5f, 150.0f }, { ParamIds::release, 0.0f, 1.0f }, { ParamIds::release, 1.0f, 10000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.normalised));
        // Tolerance of one interval step: the range snaps to it.
        EXPECT_NEAR (param (processor, c.id).convertFrom0to1 (c.normalised), c.expected, 0.011f * c.expected + 0.01f);
    }
}

TEST (ParameterTable, ValuesSnapToTheIntervalCountedFromTheRangeStart)
{
    OrvoAudioProcessor processor;
    auto& attack = param (processor, ParamIds::attack);
    // 12.3441 ms becomes 12.34, a 0.01 ms step from the 0.05 start; threshold -3.27 becomes -3.3,
    // a 0.1 dB step.
    attack.setValueNotifyingHost (attack.convertTo0to1 (12.3441f));
    EXPECT_NEAR (attack.convertFrom0to1 (attack.getValue()), 12.34f, 1.0e-3f);

    auto& threshold = param (processor, ParamIds::threshold);
    threshold.setValueNotifyingHost (threshold.convertTo0to1 (-3.27f));
    EXPECT_NEAR (threshold.convertFrom0to1 (threshold.getValue()), -3.3f, 1.0e-4f);
}

TEST (ParameterTable, ChoicesSetByTheHostAtHalfway)
{
    OrvoAudioProcessor processor;
    auto& mode = param (processor, ParamIds::mode);
    // 0.5 selects the middle of three choices.
    mode.setValueNotifyingHost (0.5f);
    EXPECT_EQ (mode.getCurrentValueAsText(), "Punch");

    // Just above halfway: JUCE 7 rounds the exact tie of a two-way choice to
    // the even index.
    auto& clipMode = param (processor, ParamIds::clipMode);
    clipMode.setValueNotifyingHost (0.5001f);
    EXPECT_EQ (clipMode.getCurrentValueAsText(), "Hard");
    // The raw value holds the choice index, 1 for the second entry.
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (ParamIds::clipMode)->load(), 1.0f);
}

TEST (ParameterTable, SwitchesAndChoicesReportTheValueOfTheStateTheyAreIn)
{
    // A host may set any normalised value; what it reads back is the legal
    // value of the switch position or choice that value selected.
    struct Case
    {
        const char* id;
        float set, reported;
    };
    const Case cases[] = {
        { ParamIds::split, 0.307f, 0.0f },     { ParamIds::split, 0.646f, 1.0f },  { ParamIds::delta, 0.499f, 0.0f },
        { ParamIds::autoRelease, 0.5f, 1.0f }, { ParamIds::clipMode, 0.3f, 0.0f }, { ParamIds::clipMode, 0.8f, 1.0f },
        { ParamIds::mode, 0.2f, 0.0f },        { ParamIds::mode, 0.3f, 0.5f },     { ParamIds::mode, 0.74f, 0.5f },
        { ParamIds::mode, 0.8f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " set to " + juce::String (c.set));
        OrvoAudioProcessor processor;
        auto& parameter = param (processor, c.id);
        // For example, mode at 0.3 and at 0.74 both read back 0.5, the normalised position of the
        // middle choice, and the raw value is that position in plain units.
        parameter.setValueNotifyingHost (c.set);
        EXPECT_EQ (parameter.getValue(), c.reported);
        EXPECT_EQ (processor.parameters.getRawParameterValue (c.id)->load(), parameter.convertFrom0to1 (c.reported));
    }
}

// A row added later must fit the rest of the product: a unique ID, a
// default inside its range, a choice whose range counts its names, a unit
// hosts know.
TEST (ParameterTable, EveryRowIsConsistent)
{
    std::set<std::string> ids;
    for (const auto& entry : orvo::parameterTable)
    {
        SCOPED_TRACE (entry.id);
        // insert returns false as its second member when the ID is already in the set.
        EXPECT_TRUE (ids.insert (entry.id).second) << "a second row with this ID";
        EXPECT_LE (entry.minimum, entry.defaultValue);
        EXPECT_LE (entry.defaultValue, entry.maximum);
        EXPECT_GT (entry.step, 0.0f);
        EXPECT_NE (entry.help, nullptr);
        EXPECT_NE (entry.apply, nullptr);
        if (entry.kind == orvo::ParameterKind::choice)
        {
            // Indices start at 0, so a choice with three names must have a maximum of 2.
            EXPECT_EQ (entry.maximum, (float) (entry.numChoices() - 1));
        }
        if (entry.kind != orvo::ParameterKind::number)
        {
            EXPECT_STREQ (entry.unit, "");
        }
        else
        {
            // count is 1 only when the unit is one of the four listed strings.
            EXPECT_EQ (std::set<std::string> ({ "dB", "ms", "%", "" }).count (entry.unit), 1u);
        }
    }
}

// What a host left NaN reaches the engine as the parameter's default.
TEST (ParameterTable, ANonFiniteValueCountsAsTheDefault)
{
    // NaN is returned for every index, so every control should fall back to its default; the
    // literal values repeat the defaults in the table above.
    const auto controls = orvo::controlsFrom ([] (size_t) { return std::numeric_limits<float>::quiet_NaN(); });
    const orvo::Controls defaults;
    EXPECT_EQ (controls.thresholdDb, defaults.thresholdDb);
    EXPECT_EQ (controls.match, true);
    EXPECT_EQ (controls.limiter.attackMs, 15.0f);
    EXPECT_EQ (controls.limiter.releaseMs, 150.0f);
    EXPECT_EQ (controls.limiter.ceilingDb, -1.0f);
    EXPECT_EQ (controls.limiter.lookaheadMs, 2.5f);
    EXPECT_TRUE (controls.limiter.autoRelease);
}
