/*
 * Carries meter values from the audio thread to a reader through relaxed atomics. The audio side
 * raises peaks, lowers reduction holds, writes loudness and pushes one history point per tick into
 * five parallel ring arrays. The reader calls snapshot to look, or take to look and clear. Between
 * two takes each peak holds the highest value raised and each hold the deepest value lowered,
 * because take swaps them back to 0.
 */
#include "engine/MeterFeed.h"

namespace orvo
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// Raises a published peak; a reader takes it with an exchange to 0. One
// read-modify-write, so that whatever lands between the comparison and the
// store, no peak is lost.
void raise (std::atomic<float>& value, float candidate) noexcept
{
    float current = value.load (relaxed);
    // On failure compare_exchange_weak reloads current, so the loop ends once the stored value is
    // already at least candidate or the swap goes through; a spurious failure just tries again.
    while (candidate > current && ! value.compare_exchange_weak (current, candidate, relaxed))
    {
    }
}

// Lowers a published reduction hold the same way.
void lower (std::atomic<float>& value, float candidate) noexcept
{
    float current = value.load (relaxed);
    while (candidate < current && ! value.compare_exchange_weak (current, candidate, relaxed))
    {
    }
}
} // namespace

MeterFeed::MeterFeed() noexcept
{
    // Every slot starts with a default point.
    for (int i = 0; i < historySize; ++i)
        setHistoryPoint (i, HistoryPoint{});
}

// Each field is loaded separately, so the snapshot is not one instant across all fields.
MeterSnapshot MeterFeed::snapshot() const noexcept
{
    MeterSnapshot s;
    s.historyIndex = historyIndex.load (relaxed);
    s.inPeakL = inPeakL.load (relaxed);
    s.inPeakR = inPeakR.load (relaxed);
    s.outPeakL = outPeakL.load (relaxed);
    s.outPeakR = outPeakR.load (relaxed);
    s.clipGrHold = clipGrHold.load (relaxed);
    s.limitGrHold = limitGrHold.load (relaxed);
    s.bassGrHold = bassGrHold.load (relaxed);
    s.restGrHold = restGrHold.load (relaxed);
    s.outPeakMaxDb = outPeakMaxDb.load (relaxed);
    s.momentaryLufs = momentaryLufs.load (relaxed);
    s.shortTermLufs = shortTermLufs.load (relaxed);
    s.integratedLufs = integratedLufs.load (relaxed);
    s.blocksProcessed = blocksProcessed.load (relaxed);
    return s;
}

MeterSnapshot MeterFeed::take() noexcept
{
    // The exchanges overwrite the peaks and holds from snapshot, reading and clearing in one step
    // so nothing raised between a read and a clear is lost.
    auto s = snapshot();
    s.inPeakL = inPeakL.exchange (0.0f, relaxed);
    s.inPeakR = inPeakR.exchange (0.0f, relaxed);
    s.outPeakL = outPeakL.exchange (0.0f, relaxed);
    s.outPeakR = outPeakR.exchange (0.0f, relaxed);
    // Holds go back to 0, from which lower can only move them down.
    s.clipGrHold = clipGrHold.exchange (0.0f, relaxed);
    s.limitGrHold = limitGrHold.exchange (0.0f, relaxed);
    s.bassGrHold = bassGrHold.exchange (0.0f, relaxed);
    s.restGrHold = restGrHold.exchange (0.0f, relaxed);
    return s;
}

HistoryPoint MeterFeed::historyPoint (int slot) const noexcept
{
    // Wraps any slot, negative ones too: slot -1 maps to historySize - 1.
    const auto i = (size_t) (((slot % historySize) + historySize) % historySize);
    return { clipIn[i].load (relaxed),
             clipOut[i].load (relaxed),
             limitIn[i].load (relaxed),
             out[i].load (relaxed),
             limitGr[i].load (relaxed) };
}

void MeterFeed::raiseInputPeaks (float left, float right) noexcept
{
    raise (inPeakL, left);
    raise (inPeakR, right);
}

void MeterFeed::raiseOutputPeaks (float left, float right) noexcept
{
    raise (outPeakL, left);
    raise (outPeakR, right);
}

void MeterFeed::lowerHolds (float clipDb, float limitDb, float bassDb, float restDb) noexcept
{
    lower (clipGrHold, clipDb);
    lower (limitGrHold, limitDb);
    lower (bassGrHold, bassDb);
    lower (restGrHold, restDb);
}

void MeterFeed::pushHistory (const HistoryPoint& point) noexcept
{
    const int i = historyIndex.load (relaxed);
    setHistoryPoint (i, point);
    // historyIndex is the slot the next point goes to, which is also the oldest point once the
    // ring is full.
    historyIndex.store ((i + 1) % historySize, relaxed);
}

void MeterFeed::setHistoryPoint (int slot, const HistoryPoint& point) noexcept
{
    const auto i = (size_t) (((slot % historySize) + historySize) % historySize);
    clipIn[i].store (point.clipInDb, relaxed);
    clipOut[i].store (point.clipOutDb, relaxed);
    limitIn[i].store (point.limitInDb, relaxed);
    out[i].store (point.outDb, relaxed);
    limitGr[i].store (point.limitGrDb, relaxed);
}

void MeterFeed::setLoudness (float momentary, float shortTerm, float integrated) noexcept
{
    momentaryLufs.store (momentary, relaxed);
    shortTermLufs.store (shortTerm, relaxed);
    integratedLufs.store (integrated, relaxed);
}

void MeterFeed::clearPeaks() noexcept
{
    for (auto* peak : { &inPeakL, &inPeakR, &outPeakL, &outPeakR })
        peak->store (0.0f, relaxed);
    // The output maximum is kept in dB, so it resets to silenceDb rather than 0.
    outPeakMaxDb.store (silenceDb, relaxed);
}
} // namespace orvo
