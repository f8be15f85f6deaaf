#include "family/StateText.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{
bool wellFormed (const std::string& text)
{
    return family::StateText::isWellFormed (text.c_str(), text.size() + 1); // as stored, with its zero byte
}
} // namespace

// Whatever JUCE's encoder writes is taken, at every length up to the largest.
TEST (StateText, TakesWhatJucesEncoderWrites)
{
    juce::Random random (7);
    for (const size_t bytes :
         { (size_t) 0, (size_t) 1, (size_t) 2, (size_t) 3, (size_t) 1000, family::StateText::maxBlobBytes })
    {
        juce::MemoryBlock blob (bytes);
        random.fillBitsRandomly (blob.getData(), blob.getSize());
        EXPECT_TRUE (wellFormed (blob.toBase64Encoding().toStdString())) << bytes << " bytes";
    }
}

TEST (StateText, RefusesTextJucesDecoderWouldMisread)
{
    const auto largest = std::to_string (family::StateText::maxBlobBytes + 1);
    const char* const texts[] = {
        "-5.AAAA",                   // a negative length: 2^64 bytes
        "4294967295.AAAA",           // wraps to -1 in JUCE's int
        "99999999999999999999.AAAA", // beyond any integer
        "1.A",                       // one byte takes two characters
        "1.AAA",                     // and no more
        "3.AAAA*",                   // a character outside the alphabet
        ".AAAA",                     // no length
        "12",                        // no dot
        "",                          //
    };
    for (const char* text : texts)
        EXPECT_FALSE (wellFormed (text)) << '"' << text << '"';
    EXPECT_FALSE (wellFormed (largest + "." + std::string ((family::StateText::maxBlobBytes * 8 + 13) / 6, 'A')));
    EXPECT_FALSE (family::StateText::isWellFormed (nullptr, 4));

    EXPECT_TRUE (wellFormed ("1.AB"));
    EXPECT_TRUE (family::StateText::isWellFormed ("1.AB\0garbage", 12)) << "read up to the zero byte, as JUCE does";
}
