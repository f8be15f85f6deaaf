#pragma once

#include "tools/render/cli/CommandLine.h"

namespace render
{
// "orvo-render ledger merge OUT LEDGER...": the latest record of every track
// of the ledgers (files, or folders of a file per shard) in one ledger.
// "orvo-render ledger summary LEDGER... [--json FILE]": the catalogue in figures.
int runLedger (const RenderOptions& options, const juce::StringArray& positional, Console& console);
} // namespace render
