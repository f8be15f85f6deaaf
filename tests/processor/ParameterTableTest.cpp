#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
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

    for (int i = 0; i < 15; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (table[i].id);
        EXPECT_EQ (p->getParameterID(), table[i].id);
        EXPECT_EQ (p->getName (100), table[i].name);
        EXPECT_EQ (p->getLabel(), table[i].label);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), table[i].defaultValue);
        EXPECT_EQ (p->getVersionHint(), 1);
    }
}
