#pragma once

#include "engine/Decibels.h"
#include "engine/Loudness.h"

#include <array>
#include <atomic>

namespace orvo
{
// One 10 ms point of the display history, dB.
struct HistoryPoint
{
    float clipInDb = silenceDb, clipOutDb = silenceDb, limitInDb = silenceDb, outDb = silenceDb;
    float limitGrDb = 0.0f; // <= 0
};

// What the meters show at one moment, by value.
struct MeterSnapshot
{
    int historyIndex = 0;                                                              // slot written next
    float inPeakL = 0.0f, inPeakR = 0.0f, outPeakL = 0.0f, outPeakR = 0.0f;            // linear, since last taken
    float clipGrHold = 0.0f, limitGrHold = 0.0f, bassGrHold = 0.0f, restGrHold = 0.0f; // dB, since last taken
    float outPeakMaxDb = silenceDb;                                                    // since the last reset
    float momentaryLufs = Loudness::noValue, shortTermLufs = Loudness::noValue, integratedLufs = Loudness::noValue;
    int blocksProcessed = 0;
};

// The meters' one way out of the audio thread. The engine publishes into
// relaxed atomics (no lock, no allocation); readers on any thread copy them
// out by value. Peaks and holds collect until a reader takes them, so that a
// display polled now and then still sees every peak.
class MeterFeed
{
public:
    static constexpr int historySize = 500; // 10 ms a point: five seconds

    MeterFeed() noexcept;

    //==========================================================================
    // Readers.

    // Leaves the peaks and holds where they are (a second reader still finds them).
    MeterSnapshot snapshot() const noexcept;
    // Takes the peaks and holds: each goes back to 0 as it is read.
    MeterSnapshot take() noexcept;
    HistoryPoint historyPoint (int slot) const noexcept;
    // Asks the engine to restart the loudness measurement and the peak maximum.
    void requestReset() noexcept { resetRequested.store (true, std::memory_order_relaxed); }
    bool isResetRequested() const noexcept { return resetRequested.load (std::memory_order_relaxed); }

    //==========================================================================
    // The publisher (the engine on the audio thread, or a test).

    void raiseInputPeaks (float left, float right) noexcept;
    void raiseOutputPeaks (float left, float right) noexcept;
    void lowerHolds (float clipDb, float limitDb, float bassDb, float restDb) noexcept;
    // Writes the next history slot and moves the index on.
    void pushHistory (const HistoryPoint& point) noexcept;
    void setHistoryPoint (int slot, const HistoryPoint& point) noexcept;
    void setHistoryIndex (int slot) noexcept { historyIndex.store (slot, std::memory_order_relaxed); }
    void setOutPeakMaxDb (float dB) noexcept { outPeakMaxDb.store (dB, std::memory_order_relaxed); }
    void setLoudness (float momentary, float shortTerm, float integrated) noexcept;
    void clearPeaks() noexcept;
    void countBlock() noexcept { blocksProcessed.fetch_add (1, std::memory_order_relaxed); }
    bool takeResetRequest() noexcept { return resetRequested.exchange (false, std::memory_order_relaxed); }

private:
    using Trace = std::array<std::atomic<float>, historySize>;

    Trace clipIn, clipOut, limitIn, out, limitGr;
    std::atomic<int> historyIndex{ 0 };
    std::atomic<float> inPeakL{ 0.0f }, inPeakR{ 0.0f }, outPeakL{ 0.0f }, outPeakR{ 0.0f };
    std::atomic<float> clipGrHold{ 0.0f }, limitGrHold{ 0.0f }, bassGrHold{ 0.0f }, restGrHold{ 0.0f };
    std::atomic<float> outPeakMaxDb{ silenceDb };
    std::atomic<float> momentaryLufs{ Loudness::noValue }, shortTermLufs{ Loudness::noValue },
        integratedLufs{ Loudness::noValue };
    std::atomic<int> blocksProcessed{ 0 };
    std::atomic<bool> resetRequested{ false };
};
} // namespace orvo
