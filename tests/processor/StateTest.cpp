/*
 * Tests the processor's saved state, stored as a binary blob: four magic bytes, a four-byte
 * little-endian length, the XML text, and one closing zero byte. The anonymous-namespace helpers
 * read every parameter as a plain value, set one by its plain value as a host would, and feed
 * either a MemoryBlock or a std::string to setStateInformation. The tests check a full round trip
 * and the byte layout. They check that malformed blobs change nothing, that parameters missing
 * from the XML take their defaults, and that unreadable or out-of-range values are made safe.
 * Blobs from a fuzz corpus must leave the processor producing finite output.
 */
#include "ProcessorRunner.h"
#include "processor/PluginProcessor.h"
#include "support/BufferChecks.h"
#include "support/PinkNoise.h"
#include "support/StateChecks.h"

#include <gtest/gtest.h>

namespace
{
using orvo::test::parameterFaults;
using orvo::test::savedState;
using orvo::test::stateBlob;

// Converts each normalised value back to the parameter's own units and keys it by parameter ID;
// parameters that are not RangedAudioParameter are skipped. Two maps compare equal only with the
// same IDs and exactly equal floats.
std::map<juce::String, float> plainValues (OrvoAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// The id must name a parameter in the tree; the plain value is normalised first, so callers pass
// decibels, milliseconds or choice indices directly.
void setParam (OrvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// The two overloads take blobs built by stateBlob and strings returned by savedState; both pass
// their size to setStateInformation cast to int.
void restore (OrvoAudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

void restore (OrvoAudioProcessor& p, const std::string& b)
{
    p.setStateInformation (b.data(), (int) b.size());
}

// Sets only the ceiling, so every other parameter is absent from the restored state.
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
    // A non-parameter property on the tree, checked after restore to show that view properties
    // travel inside the blob.
    source.parameters.state.setProperty ("compact", true, nullptr);

    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    // The header and trailer take 4 + 4 + 1 bytes, so any blob carrying XML is larger than 9
    // bytes; a 300-byte blob, for example, declares a length of 291.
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
    // Saving the restored processor yields the same bytes, so restore keeps everything that save
    // writes.
    EXPECT_EQ (savedState (target), std::string (static_cast<const char*> (saved.getData()), saved.getSize()));

    // Each value is checked on its own, because the map equality above would also pass if both
    // processors had ignored a change.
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
    // Each case is malformed in one way: no header, a header cut short, wrong magic, zero or
    // negative length, truncated XML, text that is not XML, or a root element with another name.
    const std::vector<Case> cases = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (stateBlob (valid).getData(), 8) },
        { "wrong magic",
          [&]
          {
              auto b = stateBlob (valid);
              static_cast<char*> (b.getData())[0] = 'X';
              return b;
          }() },
        { "length zero", stateBlob (valid, 0) },
        { "length negative", stateBlob (valid, -5) },
        { "length past the end, truncated XML",
          [&]
          {
              // The length claims far more than is present, and the blob is cut to 40 bytes,
              // leaving 32 bytes of XML that end mid-element.
              auto b = stateBlob (valid, 100000);
              b.setSize (40);
              return b;
          }() },
        { "not XML", stateBlob ("this is not xml at all") },
        { "another root", stateBlob (R"(<?xml version="1.0"?> <OTHER><PARAM id="threshold" value="-9"/></OTHER>)") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OrvoAudioProcessor p;
        setParam (p, ParamIds::threshold, -4.0f);
        // A refused blob must not replace the tree, so this view property must still be set
        // afterwards.
        p.parameters.state.setProperty ("darkMode", true, nullptr);
        const auto before = plainValues (p);
        restore (p, c.data);
        EXPECT_EQ (plainValues (p), before);
        EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    }
}

// Unlike the truncated case, the whole XML is present and only the length over-claims, so the text
// up to the end of the data is parsed and the ceiling of -3 is applied.
TEST (SavedState, LengthLargerThanTheDataParsesWhatIsPresent)
{
    OrvoAudioProcessor p;
    auto b = stateBlob (onlyCeiling, 100000);
    restore (p, b);
    EXPECT_NEAR (plainValues (p)[ParamIds::ceiling], -3.0f, 1.0e-5f);
}

TEST (SavedState, LowerCaseRootIsAcceptedAndMissingParametersTakeDefaults)
{
    // The same state with an upper-case and a lower-case root name.
    for (const auto& text : { onlyCeiling, onlyCeiling.replace ("STATE", "state") })
    {
        SCOPED_TRACE (text);
        OrvoAudioProcessor p;
        // These two are moved off their defaults first, so finding defaults afterwards shows that
        // missing parameters are reset rather than kept.
        setParam (p, ParamIds::threshold, -12.0f);
        setParam (p, ParamIds::mode, 2.0f);
        restore (p, stateBlob (text));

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
             stateBlob (R"(<?xml version="1.0" encoding="UTF-8"?> <STATE darkMode="1" compact="1">)"
                        R"(<PARAM id="threshold" value="-2.5"/><PARAM id="future" value="3"/></STATE>)"));
    EXPECT_NEAR (plainValues (p)[ParamIds::threshold], -2.5f, 1.0e-5f);
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("darkMode"));
    EXPECT_TRUE ((bool) p.parameters.state.getProperty ("compact"));
    // The unknown PARAM child stays in the tree alongside the root's view attributes.
    EXPECT_TRUE (p.parameters.state.getChildWithProperty ("id", "future").isValid());
}

TEST (SavedState, RestoreLeavesTheHostReadingTheRestoredValue)
{
    // The host parks a switch or choice at an odd normalised value, saves,
    // moves it (to the same position or another) and restores: it must read
    // the restored position's value, also when the position did not change.
    struct Case
    {
        const char* id;
        float parked, moved, restored;
    };
    // For example, split is parked at 0.197 and moved to 0.3, yet after restore the host must read
    // exactly 0.0, the snapped position, not 0.197.
    const Case cases[] = {
        { ParamIds::split, 0.197f, 0.3f, 0.0f },       { ParamIds::split, 0.197f, 0.9f, 0.0f },
        { ParamIds::autoRelease, 0.646f, 0.7f, 1.0f }, { ParamIds::delta, 0.83f, 0.2f, 1.0f },
        { ParamIds::mode, 0.3f, 0.7f, 0.5f },          { ParamIds::clipMode, 0.2f, 0.4f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " moved to " + juce::String (c.moved));
        OrvoAudioProcessor p;
        auto* parameter = p.parameters.getParameter (c.id);
        parameter->setValueNotifyingHost (c.parked);
        const auto saved = savedState (p);
        parameter->setValueNotifyingHost (c.moved);
        restore (p, saved);
        EXPECT_EQ (parameter->getValue(), c.restored);
    }
}

TEST (SavedState, UnreadableAndOutOfRangeValuesAreMadeSafe)
{
    // Not a finite number: the default. Outside the range: clamped into it.
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Traced cases: threshold "-50" is clamped to -20 and ceiling "7" to 0. "1e999999999" and
    // "-inf" are not finite, so ceiling falls back to its default of -1. "-4.5dB" and " -2.5" give
    // their leading numbers, while "+-3" and "abc" are unreadable and take the default.
    const Case cases[] = {
        { ParamIds::threshold, "nan", 0.0f },
        { ParamIds::ceiling, "nan", -1.0f },
        { ParamIds::ceiling, "1e999999999", -1.0f },
        { ParamIds::ceiling, "-inf", -1.0f },
        { ParamIds::threshold, "1e99999999999", 0.0f },
        { ParamIds::ceiling, "0e99999999999", 0.0f },
        { ParamIds::ceiling, "", -1.0f },
        { ParamIds::ceiling, "abc", -1.0f },
        { ParamIds::threshold, "-50", -20.0f },
        { ParamIds::ceiling, "7", 0.0f },
        { ParamIds::attack, "1e-300", 0.05f },
        { ParamIds::release, "123456789", 10000.0f },
        { ParamIds::mode, "-3", 0.0f },
        { ParamIds::clipMode, "5", 1.0f },
        { ParamIds::split, "0.7", 1.0f },
        { ParamIds::ceiling, " -2.5", -2.5f },
        { ParamIds::ceiling, "+-3", -1.0f },
        { ParamIds::ceiling, "-4.5dB", -4.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=\"" + c.text + "\"");
        OrvoAudioProcessor p;
        restore (p,
                 stateBlob (juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <STATE><PARAM id=")") + c.id
                            + "\" value=\"" + c.text + "\"/></STATE>"));
        // An empty string from parameterFaults means no parameter was reported as faulty.
        EXPECT_EQ (parameterFaults (p), "");
        EXPECT_NEAR (plainValues (p)[c.id], c.expected, 1.0e-4f);
    }
}

TEST (SavedState, HostileBlobsFromTheFuzzCorpus)
{
    // Each file is a blob that once crashed, hung, read past its end or left
    // a parameter unsafe. A "refused-" one must change nothing; after any of
    // them every parameter is safe and the processor makes finite output.
    const auto files = juce::File (ORVO_STATE_CORPUS).findChildFiles (juce::File::findFiles, false, "*.bin");
    // An empty corpus would let the loop below pass with nothing tested, so the test stops here
    // instead.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock contents;
        ASSERT_TRUE (file.loadFileAsData (contents));
        // A copy of exactly the file's size, so that a read past the end is
        // caught by the sanitizers.
        const auto data = std::make_unique<char[]> (contents.getSize());
        std::memcpy (data.get(), contents.getData(), contents.getSize());

        OrvoAudioProcessor p;
        orvo::test::setParameter (p, ParamIds::threshold, -4.0f);
        orvo::test::setParameter (p, ParamIds::mode, 2.0f);
        p.parameters.state.setProperty ("darkMode", true, nullptr);
        // This snapshot of the full saved state is compared after the restore, covering parameters
        // and the darkMode property alike.
        const auto before = savedState (p);

        p.setStateInformation (data.get(), (int) contents.getSize());

        EXPECT_EQ (parameterFaults (p), "");
        // Files not named "refused-" are expected to be accepted and to change the saved state.
        if (file.getFileName().startsWith ("refused-"))
            EXPECT_EQ (savedState (p), before);
        else
            EXPECT_NE (savedState (p), before);

        // After any blob, 4096 samples of pink noise run through the processor in 16 blocks of
        // 256, and each output channel must contain no NaN or infinity.
        p.prepareToPlay (48000.0, 256);
        const auto noise = orvo::test::pinkNoise (4096, 0.5f, 7);
        const auto out = orvo::test::run (p, noise, noise, 256);
        for (const auto& channel : out)
        {
            const auto specials = orvo::test::countSpecials (channel.data(), (int) channel.size());
            EXPECT_EQ (specials.nan + specials.inf, 0u);
        }
    }
}
