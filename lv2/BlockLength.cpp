/*
 * Reads the block length from the options an LV2 host gives at instantiation. frames turns one
 * option into a positive frame count, whatever integer or floating type and size the host used.
 * fromOptions scans the list, prefers the maximum length over the nominal one, falls back when
 * neither is usable, and caps the result at largest.
 */
#include "lv2/BlockLength.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2
{
std::optional<int64_t> BlockLength::frames (const LV2_Options_Option& option, LV2_URID_Map& map) noexcept
{
    if (option.value == nullptr)
        return std::nullopt;
    // Types are compared as URIDs, so map must be the host's own.
    const auto is = [&map, &option] (const char* type) { return option.type == map.map (map.handle, type); };

    // The size says how many bytes there are; the type, how to read them.
    // An atom:Int of eight bytes is a host's 64-bit integer all the same.
    int64_t whole = 0;
    if ((is (LV2_ATOM__Int) || is (LV2_ATOM__Long)) && option.size == sizeof (int32_t))
    {
        int32_t v;
        // Copied rather than dereferenced, since option.value need not be aligned for the type.
        std::memcpy (&v, option.value, sizeof v);
        whole = v;
    }
    else if ((is (LV2_ATOM__Int) || is (LV2_ATOM__Long)) && option.size == sizeof (int64_t))
        std::memcpy (&whole, option.value, sizeof whole);
    else if (is (LV2_ATOM__Float) && option.size == sizeof (float))
    {
        float v;
        std::memcpy (&v, option.value, sizeof v);
        // The negated test also rejects NaN, and the upper bound keeps the rounding in range;
        // 511.6 becomes 512.
        if (! (v >= 1.0f && v < 1.0e9f))
            return std::nullopt;
        whole = (int64_t) std::lround (v);
    }
    else if (is (LV2_ATOM__Double) && option.size == sizeof (double))
    {
        double v;
        std::memcpy (&v, option.value, sizeof v);
        if (! (v >= 1.0 && v < 1.0e9))
            return std::nullopt;
        whole = (int64_t) std::llround (v);
    }
    else
        return std::nullopt;

    // An integer option of zero or below is refused.
    if (whole < 1)
        return std::nullopt;
    return whole;
}

int BlockLength::fromOptions (const LV2_Options_Option* options, LV2_URID_Map& map) noexcept
{
    std::optional<int64_t> maximum, nominal;
    const auto maxKey = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = map.map (map.handle, LV2_BUF_SIZE__nominalBlockLength);
    // The list ends at a zero key; a null list leaves both unset.
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
    {
        if (o->context != LV2_OPTIONS_INSTANCE)
            continue;
        // A later option with the same key replaces an earlier one, even with nothing usable.
        if (o->key == maxKey)
            maximum = frames (*o, map);
        else if (o->key == nominalKey)
            nominal = frames (*o, map);
    }
    // A maximum of 100000 gives 16384; with neither length usable, 4096.
    const auto chosen = maximum ? *maximum : nominal ? *nominal : (int64_t) fallback;
    return (int) std::min (chosen, (int64_t) largest);
}
} // namespace lv2
