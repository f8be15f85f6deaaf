/*
 * Reads a shard either from a "K/N" word or from a Slurm array task's variables, and places a
 * track in a shard by a 64-bit hash of its key taken modulo N. Both readers check their numbers as
 * plain digits, at most 12 of them, under the same ceiling on N. takes assumes a count of at least
 * 1, which both readers guarantee.
 */
#include "tools/render/catalog/Shard.h"

#include "tools/render/catalog/ContentHash.h"

#include <cstdlib>
#include <cstring>

namespace render
{
namespace
{
// The ceiling on N for both readers; it also keeps K and N within int when they are cast below.
constexpr int mostShards = 1000000;

std::optional<long long> wholeNumber (const juce::String& text)
{
    const auto t = text.trim();
    // Digits only, and at most 12 of them, so getLargeIntValue cannot overflow and a sign, inner
    // space or decimal point is refused. Surrounding whitespace is trimmed away, and "007" reads
    // as 7.
    if (t.isEmpty() || t.length() > 12 || ! t.containsOnly ("0123456789"))
        return std::nullopt;
    return t.getLargeIntValue();
}

// Digits only, checked byte by byte: the environment's bytes need not be text.
std::optional<long long> wholeNumber (const char* text)
{
    // Null (an unset variable), empty, or longer than 12 bytes gives nothing, so strtoll only ever
    // sees digits.
    if (text == nullptr || *text == '\0' || std::strlen (text) > 12)
        return std::nullopt;
    for (const auto* c = text; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return std::nullopt;
    return std::strtoll (text, nullptr, 10);
}
} // namespace

bool Shard::takes (const juce::String& trackKey) const
{
    const auto* bytes = trackKey.toRawUTF8();
    const auto hash = stableHash64 (bytes, trackKey.getNumBytesAsUTF8());
    // The hash modulo count is a slice from 0 to count-1, compared with index less one because
    // index counts from 1. With count 8, a hash of 21 gives 21 % 8 = 5, so only shard 6/8 takes
    // the track.
    return (int) (hash % (std::uint64_t) count) == index - 1;
}

juce::String Shard::describe() const
{
    return juce::String (index) + "/" + juce::String (count);
}

std::optional<Shard> parseShard (const juce::String& text, juce::String& error)
{
    const auto k = wholeNumber (text.upToFirstOccurrenceOf ("/", false, false));
    const auto n = wholeNumber (text.fromFirstOccurrenceOf ("/", false, false));
    // Without '/', the part after it is empty and n is empty. "3/8" gives 3 of 8, while "0/8",
    // "9/8", "3/" and "3/8/2" are all refused; the last fails because "8/2" is not digits.
    if (! text.containsChar ('/') || ! k || ! n || *n < 1 || *n > mostShards || *k < 1 || *k > *n)
    {
        error = "--shard takes K/N with 1 <= K <= N <= " + juce::String (mostShards) + ", got \"" + text + "\"";
        return std::nullopt;
    }
    return Shard{ (int) *k, (int) *n };
}

std::optional<Shard> shardOfArrayTask (const std::function<const char*(const char*)>& lookup, juce::String& error)
{
    const auto value = [&] (const char* name) -> std::optional<long long> { return wholeNumber (lookup (name)); };
    // An unset task ID means the task is not part of an array: empty, with no error set.
    if (lookup ("SLURM_ARRAY_TASK_ID") == nullptr)
        return std::nullopt;
    const auto id = value ("SLURM_ARRAY_TASK_ID");
    const auto count = value ("SLURM_ARRAY_TASK_COUNT");
    // MIN falls back to 0 and STEP to 1 when either is unset or not digits. A STEP of 0 becomes 1,
    // so the modulo and division below never divide by zero.
    const auto low = value ("SLURM_ARRAY_TASK_MIN").value_or (0);
    const auto step = juce::jmax (1LL, value ("SLURM_ARRAY_TASK_STEP").value_or (1));
    if (! id || ! count || *count < 1 || *count > mostShards || *id < low || (*id - low) % step != 0
        || (*id - low) / step >= *count)
    {
        error = "the Slurm array task's variables (SLURM_ARRAY_TASK_ID, _MIN, _STEP, _COUNT) do not name one of its "
                "tasks; give --shard K/N instead";
        return std::nullopt;
    }
    // With MIN 10, STEP 5 and COUNT 4, ID 20 gives (20-10)/5 = 2, so shard 3/4. ID 30 would give
    // 4, which is not below COUNT, and is refused above.
    return Shard{ (int) ((*id - low) / step) + 1, (int) *count };
}
} // namespace render
