#pragma once

#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <optional>

namespace lv2
{
// The block length an instance prepares for, from the options a host passes
// at instantiation. Hosts give the lengths as atom:Int or atom:Long (some
// as a float); any of them counts. A host that gives none, or nonsense,
// gets a safe length, and runs longer than the prepared length are split.
struct BlockLength
{
    static constexpr int fallback = 4096;
    static constexpr int largest = 16384; // beyond this a run is split rather than prepared for

    // The length to prepare for: the maximum block length, else the nominal
    // one, else the fallback; never above `largest`.
    static int fromOptions (const LV2_Options_Option* options, LV2_URID_Map& map) noexcept;

    // A positive whole number of frames an option holds, if it holds one.
    static std::optional<int64_t> frames (const LV2_Options_Option& option, LV2_URID_Map& map) noexcept;
};
} // namespace lv2
