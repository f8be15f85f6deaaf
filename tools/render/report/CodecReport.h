#pragma once

#include "tools/render/measure/CodecCheck.h"

#include <optional>

namespace render
{
// The lines of the report on the checked codecs: each decode's true peak and
// the ceiling it needed to hold the limit. Empty when none was checked.
juce::String
    codecReportLines (const std::vector<CodecOutcome>& codecs, std::optional<double> limitDb, double masterRate);

// "held, 4.00 dB under the limit; holds with the ceiling at -1.0 dB or lower".
juce::String codecVerdict (const CodecOutcome& codec, std::optional<double> limitDb);
bool codecHeld (const CodecOutcome& codec, std::optional<double> limitDb);

// The same as a JSON array.
juce::var codecReportJson (const std::vector<CodecOutcome>& codecs, std::optional<double> limitDb);
} // namespace render
