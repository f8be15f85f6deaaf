#pragma once

#include <array>

namespace orvo
{
// The limiters' detector, one per channel: the highest of |x(n - 32)| and
// of seven points between x(n - 32) and x(n - 31), interpolated by a 64-tap
// Lanczos kernel (8x), so that peaks between samples are seen. Samples are
// pushed a chunk at a time and the chunk is then detected all together.
class TruePeakDetector
{
public:
    static constexpr int delay = 32;
    static constexpr int span = 64;           // samples each peak is worked out from
    static constexpr int foldedLanes = 8;     // the widest vector the stored taps fill
    static constexpr int maxDetectedRun = 64; // samples detected at once

    TruePeakDetector();

    void reset() noexcept;

    // Appends count (at most maxDetectedRun) samples to the history and
    // returns where the first one's x(n - 63) is, for detect and quietFrom.
    int push (const float* samples, int count) noexcept;

    // Peaks of count samples from history offset first; peaks has room for
    // whole vectors of 16 past count (the lanes past count are written).
    void detect (bool wide, bool widest, int first, int count, float* peaks) const noexcept;

    // Whether count samples from history offset first, and the 63 before
    // them, are all within +-level (false for a NaN).
    bool quietFrom (int first, int count, float level) const noexcept;

    // No detected peak exceeds this times the largest magnitude in its history.
    double gainBound() const noexcept;

private:
    static constexpr int numPhases = 7;
    static constexpr int numTaps = 64;
    static constexpr int halfTaps = numTaps / 2;
    static constexpr int historyLength = 128;

    // Phase k + 1 of 8 between x(n - 32) and x(n - 31), tap j on x(n - 63 + j).
    std::array<std::array<float, numTaps>, numPhases> taps;

    // The taps folded around their centre (phase k mirrors phase 8 - k),
    // which halves the work: for each j, phases 1..4 on x_j + x_63-j,
    // then phases 1..3 on x_j - x_63-j, each copied across a vector.
    alignas (32) float foldedTaps[halfTaps][7][foldedLanes];

    // Doubled, so that a chunk and the 63 samples before it are contiguous.
    alignas (16) std::array<float, 2 * historyLength> history;
    int historyPos = 0;
};
} // namespace orvo
