/*
 * Measures the loudness of one or two channels. process runs each sample through two cascaded
 * biquads built by prepare and sums the squared output over the channels. Each time blockLength
 * samples have gone in, it closes a 100 ms block. endBlock keeps the last 30 block powers in a
 * shifting array, takes momentary from the last 4 and short-term from all held, and adds each
 * momentary block above -70 LUFS to a power histogram, which updateIntegrated then gates again
 * relative to its own mean. prepare must run before process, since it sets the coefficients and
 * the block length.
 */
#include "engine/Loudness.h"

#include <algorithm>
#include <cmath>

namespace orvo
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// K-weighting stage 1: the head's high shelf (about +4 dB above 1.7 kHz).
constexpr double shelfPiF0 = 5284.078578647628;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfVh = 1.5848647011308556;
constexpr double shelfVb = 1.2587209302325617;

// K-weighting stage 2: the revised low-frequency high-pass (about 38 Hz).
constexpr double highPassPiF0 = 119.8061151453059;
constexpr double highPassQ = 0.5003270373238773;

constexpr double blockSeconds = 0.1;
// Offset in the power-to-loudness formula: a mean square of 1.0 reads -0.691 LUFS.
constexpr double loudnessOffset = -0.691;
constexpr double silentPower = 1.0e-12;
// The histogram starts at this level with 10 bins per LU, so 90 LU above it fill the 900 bins;
// blocks at or below it are never counted.
constexpr double absoluteGate = -70.0;
constexpr double relativeGate = -10.0;
constexpr double binsPerLu = 10.0;
constexpr double noGate = -110.0; // a gate below every bin

double powerToLufs (double power) noexcept
{
    return 10.0 * std::log10 (power) + loudnessOffset;
}

float publishedLufs (double power) noexcept
{
    return power > silentPower ? (float) powerToLufs (power) : Loudness::noValue;
}

// Mean of the `count` entries ending just before index `total`; callers keep 0 < count <= total,
// so the indices and the division stay in range.
double meanOfLast (const std::array<double, Loudness::maxBlocks>& blocks, int total, int count) noexcept
{
    double sum = 0.0;
    for (int i = total - count; i < total; ++i)
        sum += blocks[(std::size_t) i];
    return sum / count;
}
} // namespace

void Loudness::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    {
        // Bilinear design with k = tan(pi f0 / fs), where the constant already holds pi times f0;
        // dividing by a0 leaves the recursion without a leading denominator term.
        const double k = std::tan (shelfPiF0 / sampleRate);
        const double a0 = 1.0 + k / shelfQ + k * k;
        kShelf.b0 = (shelfVh + shelfVb * k / shelfQ + k * k) / a0;
        kShelf.b1 = 2.0 * (k * k - shelfVh) / a0;
        kShelf.b2 = (shelfVh - shelfVb * k / shelfQ + k * k) / a0;
        kShelf.a1 = 2.0 * (k * k - 1.0) / a0;
        kShelf.a2 = (1.0 - k / shelfQ + k * k) / a0;
    }
    {
        const double k = std::tan (highPassPiF0 / sampleRate);
        const double a0 = 1.0 + k / highPassQ + k * k;
        // The high-pass numerator stays 1, -2, 1, undivided by a0.
        kHighPass.b0 = 1.0;
        kHighPass.b1 = -2.0;
        kHighPass.b2 = 1.0;
        kHighPass.a1 = 2.0 * (k * k - 1.0) / a0;
        kHighPass.a2 = (1.0 - k / highPassQ + k * k) / a0;
    }

    // 4800 samples at 48 kHz, 4410 at 44.1 kHz; at least 1, so process always advances.
    blockLength = std::max (1, (int) std::lround (blockSeconds * sampleRate));
    reset();
}

void Loudness::reset() noexcept
{
    for (auto& channel : kState)
        channel.fill ({});
    blockSum = 0.0;
    blockCount = 0;
    blocks.fill (0.0);
    blockTotal = 0;
    histogramSums.fill (0.0);
    histogramCounts.fill (0.0);
    momentaryLufs.store (noValue, std::memory_order_relaxed);
    shortTermLufs.store (noValue, std::memory_order_relaxed);
    integratedLufs.store (noValue, std::memory_order_relaxed);
}

template <int numChannels>
double Loudness::weightAndSum (const float* const* channels, int offset, int length) noexcept
{
    // Local copies keep the recursions in registers.
    const Biquad s = kShelf, h = kHighPass;
    // Working copies of the filter states, written back at the end so the next call continues the
    // same filters without a jump.
    std::array<std::array<FilterState, 2>, numChannels> st;
    for (int c = 0; c < numChannels; ++c)
        st[(std::size_t) c] = kState[(std::size_t) c];

    double sum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& a = st[(std::size_t) c][0];
            auto& b = st[(std::size_t) c][1];
            const double x = (double) channels[c][offset + i];

            // Transposed direct form II: the output comes from the first state, then both states
            // are updated from this input and output.
            const double y1 = s.b0 * x + a.s1;
            a.s1 = s.b1 * x - s.a1 * y1 + a.s2;
            a.s2 = s.b2 * x - s.a2 * y1;

            const double y2 = h.b0 * y1 + b.s1;
            b.s1 = h.b1 * y1 - h.a1 * y2 + b.s2;
            b.s2 = h.b2 * y1 - h.a2 * y2;

            // All channels go into one sum, so a stereo block's power is left plus right, not
            // their average.
            sum += y2 * y2;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        kState[(std::size_t) c] = st[(std::size_t) c];
    return sum;
}

void Loudness::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0)
        return;

    int done = 0;
    while (done < numSamples)
    {
        // A run stops at the block end: with blockLength 4800, blockCount 4000 and 2000 samples,
        // 800 samples close a block and the other 1200 start the next.
        const int run = std::min (numSamples - done, blockLength - blockCount);
        // Channels beyond the second are not measured.
        blockSum += numChannels >= 2 ? weightAndSum<2> (channels, done, run) : weightAndSum<1> (channels, done, run);
        blockCount += run;
        done += run;

        if (blockCount >= blockLength)
        {
            endBlock (blockSum / blockLength);
            blockSum = 0.0;
            blockCount = 0;
        }
    }
}

void Loudness::endBlock (double meanSquare) noexcept
{
    // The first 30 blocks fill the slots in order; after that each new block shifts the rest left
    // by one, so index 0 is the oldest and the last slot the newest.
    if (blockTotal < maxBlocks)
    {
        blocks[(std::size_t) blockTotal++] = meanSquare;
    }
    else
    {
        std::copy (blocks.begin() + 1, blocks.end(), blocks.begin());
        blocks.back() = meanSquare;
    }

    // Momentary, which is also the gating block.
    double momentary = 0.0;
    bool gatingBlockValid = false;
    // Mean of the last four 100 ms powers: a 400 ms window that moves on every 100 ms.
    if (blockTotal >= momentaryBlocks)
    {
        momentary = meanOfLast (blocks, blockTotal, momentaryBlocks);
        gatingBlockValid = momentary > silentPower;
    }
    momentaryLufs.store (gatingBlockValid ? (float) powerToLufs (momentary) : noValue, std::memory_order_relaxed);

    // With fewer than four blocks there is no momentary or short-term value and nothing enters the
    // histogram.
    if (blockTotal < momentaryBlocks)
    {
        shortTermLufs.store (noValue, std::memory_order_relaxed);
        return;
    }
    // Short-term averages every block held: 1 s after 10 blocks, the last 3 s from 30 on.
    shortTermLufs.store (publishedLufs (meanOfLast (blocks, blockTotal, std::min (blockTotal, maxBlocks))),
                         std::memory_order_relaxed);

    if (gatingBlockValid)
    {
        const double lufs = powerToLufs (momentary);
        if (lufs > absoluteGate)
        {
            // Tenths of an LU above -70: -23 LUFS gives floor(47 * 10) = bin 470; anything from
            // +20 up lands in bin 899.
            const int bin = std::clamp ((int) std::floor ((lufs - absoluteGate) * binsPerLu), 0, histogramBins - 1);
            histogramSums[(std::size_t) bin] += momentary;
            histogramCounts[(std::size_t) bin] += 1.0;
        }
    }

    updateIntegrated();
}

void Loudness::updateIntegrated() noexcept
{
    double sum = 0.0, count = 0.0;
    for (int i = 0; i < histogramBins; ++i)
    {
        sum += histogramSums[(std::size_t) i];
        count += histogramCounts[(std::size_t) i];
    }
    // While no block has passed the absolute gate, the integrated value is left as it was.
    if (count <= 0.0)
        return;

    const double mean = sum / count;
    // The relative gate sits 10 LU under the mean of all counted blocks: a mean at -20 LUFS gates
    // at -30.
    const double gate = mean > silentPower ? powerToLufs (mean) + relativeGate : noGate;

    double gatedSum = 0.0, gatedCount = 0.0;
    for (int i = 0; i < histogramBins; ++i)
    {
        // Each bin is judged by its centre, so bin 470 counts as -22.95 LUFS; the gate resolves to
        // a tenth of an LU.
        const double centre = (i + 0.5) / binsPerLu + absoluteGate;
        if (centre > gate)
        {
            gatedSum += histogramSums[(std::size_t) i];
            gatedCount += histogramCounts[(std::size_t) i];
        }
    }

    integratedLufs.store (gatedCount > 0.0 ? publishedLufs (gatedSum / gatedCount) : noValue,
                          std::memory_order_relaxed);
}
} // namespace orvo
