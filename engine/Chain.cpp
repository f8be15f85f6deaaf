/*
 * Runs up to two channels through a split limiter, a main limiter, a soft safety clipper and a
 * ceiling limiter, in that order, and sums their gain reductions. With Split bass on, each chunk
 * is split by a crossover into low and high bands. These are kept as four-float frames in bandRing
 * (channel 0 low, channel 0 high, channel 1 low, channel 1 high). The split limiter hears the band
 * sum, and its per-sample gain is shared between the delayed bands, gentler on the bass, before
 * they are summed back. With it off, the bands are still filled and the split limiter only delays.
 * process relies on the buffers that prepare sizes from the chunk length, and setSettings
 * configures all four stages from one Settings record.
 */
#include "engine/Chain.h"

#include "engine/BandApportion.h"
#include "engine/Decibels.h"
#include "engine/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvo
{
namespace
{
constexpr double pi = 3.14159265358979323846;
// 1/√2, the Q of a Butterworth section. Each band cascades two such sections at the same
// frequency.
constexpr double butterworthQ = 0.7071067811865476;

// Fixed parts of every record the chain builds.
constexpr float defaultReleaseScale = 1.0f;
constexpr float defaultEnvelopeReleaseScale = 2.5f;

// The split limiter, with Split bass off, only delays: its ceiling is far
// out of reach.
constexpr float unreachableCeilingDb = 40.0f;

// The safety clipper sits just under the ceiling with a soft knee.
constexpr float safetyMarginDb = 0.25f;
constexpr float safetyKnee = 0.8f;
// The safety clipper's mix target is 1 only when the mode adds more than this boost, so only Punch
// and Loud enable it.
constexpr float boostActiveDb = 0.05f;

// The ceiling limiter's own fixed character.
constexpr float ceilingAttackMs = 15.0f;
constexpr float ceilingShapeExponent = 0.6f;
constexpr float ceilingLookaheadMs = 1.0f;
constexpr float ceilingReleaseMs = 25.0f;
constexpr float ceilingOvershootTolerance = 0x1p-22f; // four steps of the last place

// Split bass.
constexpr double peakSpanSeconds = 0.002;
constexpr int minPeakSpan = 16;
// Time constant of lowShare's glide. At 48 kHz it is 19.2 samples, which gives shareCoefficient ≈
// 0.0508.
constexpr double shareSeconds = 0.0004;
// Extra frames in bandRing beyond the lookahead and one chunk.
constexpr int bandRingSpare = 40;
// With bass at 1, power is 0.3, and g = 0.5 gives the bass 0.5^0.3 ≈ 0.81.
constexpr float maxBassSoftening = 0.7f; // power = 1 - 0.7 x bass
constexpr float minSplitGain = 0.001f;
// Split gains at or above this count as no reduction: both bands get g unchanged.
constexpr float unityThreshold = 0.9999f;
// When both band peaks together are at or below this, the bass share is not updated and both bands
// get g.
constexpr float silentPeaks = 1.0e-6f;

// Per-mode values that makeLimiterSettings copies into a Settings record.
struct ModeCharacter
{
    float shapeExponent;
    float modeBoostDb;
    float holdMs;
};

// Indexed by mode 0, 1 or 2; makeLimiterSettings maps any other mode to row 0.
constexpr ModeCharacter modeTable[] = {
    { 0.6f, 0.0f, 0.0f }, // Clean
    { 0.5f, 1.5f, 0.0f }, // Punch
    { 0.4f, 3.0f, 8.0f }, // Loud
};

// Smallest power of two not below n. For example, 1000 gives 1024; n ≤ 1 gives 1.
int nextPowerOfTwo (int n) noexcept
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// One biquad step in transposed direct form II with a0 normalised to 1; s1 and s2 carry the state
// between samples.
float tdf2 (float x, float b0, float b1, float b2, float a1, float a2, float& s1, float& s2) noexcept
{
    const float y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}
} // namespace

// Builds the main limiter's record from the controls. When autoRelease is set, releaseMs is passed
// as 0 in place of the release control.
Settings makeLimiterSettings (const LimiterControls& controls) noexcept
{
    const auto& character = modeTable[controls.mode == 1 || controls.mode == 2 ? controls.mode : 0];

    Settings s;
    s.gainDb = 0.0f;
    s.ceilingDb = controls.ceilingDb;
    s.attackMs = controls.attackMs;
    s.releaseScale = defaultReleaseScale;
    s.shapeExponent = character.shapeExponent;
    s.lookaheadMs = controls.lookaheadMs;
    s.modeBoostDb = character.modeBoostDb;
    s.holdMs = character.holdMs;
    s.envelopeReleaseScale = defaultEnvelopeReleaseScale;
    s.shape = true;
    s.releaseMs = controls.autoRelease ? 0.0f : controls.releaseMs;
    return s;
}

// The ceiling limiter's lookahead limit is set once here and again in prepare.
Chain::Chain()
{
    ceilingLimiter.setMaxLookaheadMs (ceilingMaxLookaheadMs);
    // It never shapes, and no limiter takes its peaks.
    ceilingLimiter.setSkipsQuietDetection (true);
    // The main limiter holds its peaks at the same level, give or take a
    // rounding step or two.
    ceilingLimiter.setOvershootTolerance (ceilingOvershootTolerance);
}

void Chain::prepare (double sampleRate, int newChunkLength)
{
    // A chunk length of at least 1 keeps the chunk loops in process advancing.
    chunkLength = std::max (1, newChunkLength);

    // Lookahead limits are set before prepare, and prepareSplit runs after splitLimiter.prepare,
    // because bandRingSize is derived from splitLimiter.getMaxLookahead().
    splitLimiter.setMaxLookaheadMs (mainMaxLookaheadMs);
    mainLimiter.setMaxLookaheadMs (mainMaxLookaheadMs);
    splitLimiter.prepare (sampleRate);
    mainLimiter.prepare (sampleRate);
    safetyClipper.prepare (sampleRate, chunkLength);
    ceilingLimiter.setMaxLookaheadMs (ceilingMaxLookaheadMs);
    ceilingLimiter.prepare (sampleRate);

    prepareSplit (sampleRate);
    // reset comes last, after every buffer has its new size.
    reset();
}

void Chain::prepareSplit (double sampleRate)
{
    // Prewarped bilinear transform: k = tan(π·fc/fs), and d normalises the shared denominator.
    const double k = std::tan (pi * crossoverHz / sampleRate);
    const double d = 1.0 / (1.0 + k / butterworthQ + k * k);
    // The low-pass numerator is k²d·(1, 2, 1) and the high-pass numerator is d·(1, −2, 1); both
    // bands share a1 and a2.
    const double lowB0d = k * k * d;
    lowB0 = (float) lowB0d;
    lowB1 = (float) (2.0 * lowB0d);
    lowB2 = (float) lowB0d;
    highB0 = (float) d;
    highB1 = (float) (-2.0 * d);
    highB2 = (float) d;
    a1 = (float) (2.0 * (k * k - 1.0) * d);
    a2 = (float) ((1.0 - k / butterworthQ + k * k) * d);

    // Per-sample scratch buffers hold one chunk, since process never hands processSplitChunk more
    // than chunkLength samples.
    splitGains.assign ((std::size_t) chunkLength, 1.0f);
    for (auto& b : sumBuffers)
        b.assign ((std::size_t) chunkLength, 0.0f);

    // The ring must hold the split limiter's lookahead history plus one chunk, so that reading
    // back getDelay() frames finds frames not yet overwritten. It is rounded up to a power of two
    // so positions can be masked. Example: 480 + 256 + 40 = 776 becomes 1024 frames.
    bandRingSize = nextPowerOfTwo (splitLimiter.getMaxLookahead() + chunkLength + bandRingSpare);
    // Four floats per frame.
    bandRing.assign (4 * (std::size_t) bandRingSize, 0.0f);
    bandPos = 0;
    delayedFrames.assign (4 * (std::size_t) chunkLength, 0.0f);
    lowGains.assign ((std::size_t) chunkLength, 1.0f);
    highGains.assign ((std::size_t) chunkLength, 1.0f);

    peakSpan = std::max (minPeakSpan, (int) std::lround (peakSpanSeconds * sampleRate));
    // One-pole coefficient 1 − e^(−1/(τ·fs)); for the values above at 48 kHz it is ≈ 0.0508.
    shareCoefficient = (float) (1.0 - std::exp (-1.0 / (shareSeconds * sampleRate)));
    bandPeaks.prepare (peakSpan, chunkLength);
}

// Records the Split bass switch and amount, then configures all four stages. The split and main
// limiters get the ceiling raised by any positive mode boost, while the clipper and ceiling
// limiter keep the real ceiling. Example: with a −1 dB ceiling and a 3 dB boost, the limiters aim
// at +2 dB, the clipper at −1.25 dB and the ceiling limiter at −1 dB.
void Chain::setSettings (const Settings& settings, bool split, float bass) noexcept
{
    bassAmount = std::clamp (bass, 0.0f, 1.0f);
    splitOn = split;

    Settings raised = settings;
    // A negative mode boost is ignored here.
    raised.ceilingDb += std::max (0.0f, settings.modeBoostDb);

    safetyClipper.mixTarget = settings.modeBoostDb > boostActiveDb ? 1.0f : 0.0f;
    safetyClipper.clipLevel = dbToGain (settings.ceilingDb - safetyMarginDb);
    safetyClipper.hard = false;
    safetyClipper.knee = safetyKnee;

    // The ceiling limiter gets a fixed, non-shaping record; only its ceiling follows the settings.
    Settings ceiling;
    ceiling.gainDb = 0.0f;
    ceiling.ceilingDb = settings.ceilingDb;
    ceiling.attackMs = ceilingAttackMs;
    ceiling.releaseScale = defaultReleaseScale;
    ceiling.shapeExponent = ceilingShapeExponent;
    ceiling.lookaheadMs = ceilingLookaheadMs;
    ceiling.modeBoostDb = 0.0f;
    ceiling.holdMs = 0.0f;
    ceiling.envelopeReleaseScale = defaultEnvelopeReleaseScale;
    ceiling.shape = false;
    ceiling.releaseMs = ceilingReleaseMs;
    ceilingLimiter.setSettings (ceiling);

    Settings main = raised;
    Settings splitter = raised;
    // With Split bass on, the main limiter does not shape. With it off, the split limiter's
    // ceiling is set out of reach.
    if (split)
        main.shape = false;
    else
        splitter.ceilingDb = unreachableCeilingDb;

    splitLimiter.setSettings (splitter);
    mainLimiter.setSettings (main);
    // With Split bass off the split limiter hands on its input, mostly
    // unchanged: the main limiter sees the same peaks, its delay later.
    mainLimiter.sharePeaksWith (split ? nullptr : &splitLimiter);
}

void Chain::reset() noexcept
{
    splitLimiter.reset();
    mainLimiter.reset();
    safetyClipper.reset();
    ceilingLimiter.reset();
    resetSplit();
    // Only the combined reduction is cleared here; resetSplit clears the per-band readings.
    reductionDb = 0.0f;
}

void Chain::resetSplit() noexcept
{
    // Zeroed filter state and band frames mean switching on after a reset does not replay old
    // audio.
    crossoverState.fill ({});
    std::fill (bandRing.begin(), bandRing.end(), 0.0f);
    bandPos = 0;
    bandNow = 0;
    peaksUntil = 0;
    // The bass share starts at an even split and glides from there.
    lowShare = 0.5f;
    bandPeaks.reset();
    bassReductionDb.store (0.0f);
    restReductionDb.store (0.0f);
}

int Chain::getLatency() const noexcept
{
    // The split limiter's delay counts even with Split bass off, since every block still passes
    // through it.
    return splitLimiter.getDelay() + mainLimiter.getDelay() + safetyClipper.getLatency() + ceilingLimiter.getDelay();
}

void Chain::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // At most two channels are processed.
    const int n = std::min (numChannels, 2);
    if (n <= 0 || numSamples <= 0 || chunkLength <= 0)
        return;

    if (! splitOn)
    {
        // The bands keep running so that switching Split bass on finds them
        // in step with the audio, neither silent nor holding old sound.
        for (int done = 0; done < numSamples; done += chunkLength)
        {
            const int m = std::min (chunkLength, numSamples - done);
            // For a mono block the second channel pointer is null; only splitChannels<1> runs
            // then.
            const float* chunk[2] = { channels[0] + done, n > 1 ? channels[1] + done : nullptr };
            splitIntoBands (chunk, n, m);
            advanceBands (m);
            // bandNow advances but peaksUntil does not, so the next split chunk has bandPeaks skip
            // this stretch as silence.
            bandNow += m;
        }

        // With Split bass off, the limiters take the whole block at once; only the band splitting
        // is chunked, because the band buffers hold one chunk.
        splitLimiter.process (channels, n, numSamples, nullptr);
        runOutputStages (channels, n, numSamples);
        // These are the readings after the whole block.
        reductionDb = stageReductions[0] + stageReductions[1] + stageReductions[2] + stageReductions[3];
        return;
    }

    // Band gains start at unity and fall to the lowest seen this block; lowest starts at 0 dB and
    // keeps each stage's most negative reading across chunks.
    float minLow = 1.0f, minHigh = 1.0f;
    float lowest[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int done = 0; done < numSamples; done += chunkLength)
    {
        const int m = std::min (chunkLength, numSamples - done);
        float* chunk[2] = { channels[0] + done, n > 1 ? channels[1] + done : nullptr };
        processSplitChunk (chunk, n, m, minLow, minHigh);
        // The output stages follow each split chunk, so they process the same chunk in place.
        runOutputStages (chunk, n, m);
        for (int s = 0; s < 4; ++s)
            lowest[s] = std::min (lowest[s], stageReductions[s]);
    }

    reductionDb = lowest[0] + lowest[1] + lowest[2] + lowest[3];
    // Relaxed stores: readers need only the latest values, not any ordering with other data.
    bassReductionDb.store (gainToReductionDb (minLow), std::memory_order_relaxed);
    restReductionDb.store (gainToReductionDb (minHigh), std::memory_order_relaxed);
}

void Chain::runOutputStages (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Main limiter, then clipper, then ceiling limiter; the reductions are read only after all
    // three have run.
    mainLimiter.process (channels, numChannels, numSamples, nullptr);
    safetyClipper.process (channels, numChannels, numSamples);
    ceilingLimiter.process (channels, numChannels, numSamples, nullptr);

    // Slot 0 is the split limiter, which ran earlier in process or processSplitChunk.
    stageReductions[0] = splitLimiter.getReductionDb();
    stageReductions[1] = mainLimiter.getReductionDb();
    stageReductions[2] = safetyClipper.getReductionDb();
    stageReductions[3] = ceilingLimiter.getReductionDb();
}

// Stereo takes the vector path. Mono fills only lanes 0 and 1 of each frame, so later readers
// check n before touching lanes 2 and 3.
void Chain::splitIntoBands (const float* const* channels, int n, int m) noexcept
{
    if (n > 1)
    {
        splitStereo (channels, m);
        return;
    }
    splitChannels<1> (channels, m);
}

// The four filter chains of a stereo crossover (low and high band of each
// channel) side by side in one vector: the same operations per chain as the
// scalar code, one instruction for all four, and the result is one frame.
void Chain::splitStereo (const float* const* channels, int m) noexcept
{
    // GCC vector extension: four floats, with arithmetic applied lane by lane.
    typedef float Vec __attribute__ ((vector_size (16)));
    const int mask = bandRingSize - 1;

    const Vec b0 = { lowB0, highB0, lowB0, highB0 };
    const Vec b1 = { lowB1, highB1, lowB1, highB1 };
    const Vec b2 = { lowB2, highB2, lowB2, highB2 };
    const Vec va1 = { a1, a1, a1, a1 };
    const Vec va2 = { a2, a2, a2, a2 };

    // Lanes: channel 0 low, channel 0 high, channel 1 low, channel 1 high.
    auto& left = crossoverState[0];
    auto& right = crossoverState[1];
    // The `a` vectors hold the first biquad of each chain and the `b` vectors hold the second, in
    // the lane order below.
    Vec s1a = { left.low[0].s1, left.high[0].s1, right.low[0].s1, right.high[0].s1 };
    Vec s2a = { left.low[0].s2, left.high[0].s2, right.low[0].s2, right.high[0].s2 };
    Vec s1b = { left.low[1].s1, left.high[1].s1, right.low[1].s1, right.high[1].s1 };
    Vec s2b = { left.low[1].s2, left.high[1].s2, right.low[1].s2, right.high[1].s2 };

    float* ring = bandRing.data();
    const float* in0 = channels[0];
    const float* in1 = channels[1];

    for (int j = 0; j < m; ++j)
    {
        // Each channel's input feeds both its low and its high lane.
        const Vec x = { in0[j], in0[j], in1[j], in1[j] };

        // The first section, then the second fed from its output; these are the same steps as
        // tdf2.
        const Vec y1 = b0 * x + s1a;
        s1a = b1 * x - va1 * y1 + s2a;
        s2a = b2 * x - va2 * y1;

        const Vec y = b0 * y1 + s1b;
        s1b = b1 * y1 - va1 * y + s2b;
        s2b = b2 * y1 - va2 * y;

        // Frames are written ahead of bandPos without moving it; advanceBands moves it later, so
        // processSplitChunk can still read this chunk starting at bandPos.
        std::memcpy (ring + 4 * ((bandPos + j) & mask), &y, sizeof (Vec));
    }

    // The vector state goes back into the per-channel structs, so either path can continue from
    // it.
    left.low[0] = { s1a[0], s2a[0] };
    left.high[0] = { s1a[1], s2a[1] };
    right.low[0] = { s1a[2], s2a[2] };
    right.high[0] = { s1a[3], s2a[3] };
    left.low[1] = { s1b[0], s2b[0] };
    left.high[1] = { s1b[1], s2b[1] };
    right.low[1] = { s1b[2], s2b[2] };
    right.high[1] = { s1b[3], s2b[3] };
}

// Scalar crossover for numChannels channels: the state is copied locally, run per sample with
// tdf2, then written back.
template <int numChannels>
void Chain::splitChannels (const float* const* channels, int m) noexcept
{
    const int mask = bandRingSize - 1;
    std::array<CrossoverState, numChannels> st;
    for (int c = 0; c < numChannels; ++c)
        st[(std::size_t) c] = crossoverState[(std::size_t) c];
    float* ring = bandRing.data();

    for (int j = 0; j < m; ++j)
    {
        float* frame = ring + 4 * ((bandPos + j) & mask);
        for (int c = 0; c < numChannels; ++c)
        {
            auto& s = st[(std::size_t) c];
            const float x = channels[c][j];
            const float l1 = tdf2 (x, lowB0, lowB1, lowB2, a1, a2, s.low[0].s1, s.low[0].s2);
            const float h1 = tdf2 (x, highB0, highB1, highB2, a1, a2, s.high[0].s1, s.high[0].s2);
            frame[2 * c] = tdf2 (l1, lowB0, lowB1, lowB2, a1, a2, s.low[1].s1, s.low[1].s2);
            frame[2 * c + 1] = tdf2 (h1, highB0, highB1, highB2, a1, a2, s.high[1].s1, s.high[1].s2);
        }
    }

    for (int c = 0; c < numChannels; ++c)
        crossoverState[(std::size_t) c] = st[(std::size_t) c];
}

void Chain::advanceBands (int m) noexcept
{
    // The mask wraps the position because bandRingSize is a power of two.
    bandPos = (bandPos + m) & (bandRingSize - 1);
}

// One chunk of Split bass: the bands are split into the ring and summed for the split limiter,
// whose gains drive each sample. The bands from its delay ago are read, their peaks updated and
// the bass share glided. The gains are then apportioned, and the weighted bands overwrite the
// channels.
void Chain::processSplitChunk (float* const* channels, int n, int m, float& minLow, float& minHigh) noexcept
{
    const int mask = bandRingSize - 1;
    const float* ring = bandRing.data();
    splitIntoBands (channels, n, m);

    // The split limiter hears the sum of the bands, which is the crossover's
    // all-pass version of the input.
    float* sums[2] = { sumBuffers[0].data(), sumBuffers[1].data() };
    // The sums are built in runs up to the ring's wrap, because sumBands reads contiguous frames.
    for (int done = 0; done < m;)
    {
        const int at = (bandPos + done) & mask;
        const int run = std::min (m - done, bandRingSize - at);
        sumBands (ring + 4 * (std::size_t) at, n, run, sums[0] + done, sums[1] + done);
        done += run;
    }
    // The limiter's per-sample gains land in splitGains; those gains are what is used afterwards.
    splitLimiter.process (sums, n, m, splitGains.data());

    // The bands as they were the split limiter's delay ago, in one piece.
    const int from = (bandPos - splitLimiter.getDelay()) & mask;
    const int first = std::min (m, bandRingSize - from);
    float* frames = delayedFrames.data();
    std::memcpy (frames, ring + 4 * (std::size_t) from, 4 * (std::size_t) first * sizeof (float));
    std::memcpy (frames + 4 * first, ring, 4 * (std::size_t) (m - first) * sizeof (float));

    // Band peaks over the last peakSpan samples; the stretches that Split
    // bass was off count as silence.
    bandPeaks.skip (bandNow - peaksUntil);
    bandPeakPairs (frames, n, m, bandPeaks.input());
    // maxima holds two values per sample: the low peak, then the high peak.
    const float* maxima = bandPeaks.run (m);
    bandNow += m;
    peaksUntil = bandNow;

    // The bass's share of the peaks glides only while the bands are
    // apportioned; that and g^power are the serial part.
    const float power = 1.0f - maxBassSoftening * bassAmount;
    // lowGains and highGains serve here as scratch for shares and bass gains; bandGains overwrites
    // them in place with the band gains.
    float* shares = lowGains.data();
    float* bassGains = highGains.data();
    for (int j = 0; j < m; ++j)
    {
        const float lowMax = maxima[2 * j];
        const float highMax = maxima[2 * j + 1];
        const float g = std::max (splitGains[(std::size_t) j], minSplitGain);
        // Skipped samples leave lowShare where it was; bandGains gives both bands g for them.
        if (g >= unityThreshold || power >= unityThreshold || lowMax + highMax <= silentPeaks)
        {
            shares[j] = lowShare;
            bassGains[j] = g;
            continue;
        }

        // Example: lowMax 0.6 and highMax 0.2 give a target of 0.75; from 0.5 with a coefficient
        // of 0.05, the share moves to 0.5125.
        lowShare += (lowMax / (lowMax + highMax) - lowShare) * shareCoefficient;
        // The split limiter's gain often holds still: g^power once per value.
        if (g != powBase || power != powPower)
        {
            powBase = g;
            powPower = power;
            powValue = std::pow (g, power);
        }
        shares[j] = lowShare;
        bassGains[j] = powValue;
    }

    // This must run after the loop above has filled the shares and bass gains.
    bandGains (maxima, power, m, minLow, minHigh);
    applyBandGains (frames, n, m, channels);
    // The band position advances only after the frames for this chunk have been read.
    advanceBands (m);
}

namespace
{
typedef float Vec4 __attribute__ ((vector_size (16)));
// Integer view of the same lanes, used for bit masks.
typedef std::int32_t Bits4 __attribute__ ((vector_size (16)));

// memcpy allows unaligned loads without breaking aliasing rules.
ORVO_ALWAYS_INLINE Vec4 load4 (const float* p) noexcept
{
    Vec4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

ORVO_ALWAYS_INLINE void store4 (float* p, Vec4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// Four frames in, one vector per band and channel out.
struct Bands4
{
    Vec4 low0, high0, low1, high1;
};

// Transposes four frames into one vector per band and channel. Trace: f0 and f1 give a = [L0a,
// L0b, H0a, H0b]; f2 and f3 give b likewise; lanes 0, 1, 4 and 5 of a and b then give low0 = [L0a,
// L0b, L0c, L0d].
ORVO_ALWAYS_INLINE Bands4 loadBands4 (const float* frames) noexcept
{
    const Vec4 f0 = load4 (frames), f1 = load4 (frames + 4), f2 = load4 (frames + 8), f3 = load4 (frames + 12);
    const Vec4 a = __builtin_shufflevector (f0, f1, 0, 4, 1, 5); // l0 l0' h0 h0'
    const Vec4 b = __builtin_shufflevector (f2, f3, 0, 4, 1, 5);
    const Vec4 c = __builtin_shufflevector (f0, f1, 2, 6, 3, 7); // l1 l1' h1 h1'
    const Vec4 d = __builtin_shufflevector (f2, f3, 2, 6, 3, 7);
    return { __builtin_shufflevector (a, b, 0, 1, 4, 5),
             __builtin_shufflevector (a, b, 2, 3, 6, 7),
             __builtin_shufflevector (c, d, 0, 1, 4, 5),
             __builtin_shufflevector (c, d, 2, 3, 6, 7) };
}

ORVO_ALWAYS_INLINE Vec4 abs4 (Vec4 v) noexcept
{
    // Clearing the sign bit gives the absolute value.
    return (Vec4) ((Bits4) v & 0x7fffffff);
}
} // namespace

// Stereo runs four samples at a time; the scalar loop does the tail, or every sample for mono.
void Chain::sumBands (const float* frames, int n, int m, float* sum0, float* sum1) noexcept
{
    int j = 0;
    if (n > 1)
    {
        for (; j + 4 <= m; j += 4)
        {
            const Bands4 b = loadBands4 (frames + 4 * j);
            store4 (sum0 + j, b.low0 + b.high0);
            store4 (sum1 + j, b.low1 + b.high1);
        }
    }
    for (; j < m; ++j)
    {
        const float* frame = frames + 4 * j;
        sum0[j] = frame[0] + frame[1];
        if (n > 1)
            sum1[j] = frame[2] + frame[3];
    }
}

// For each sample and band, stores the larger absolute value of the two channels as a (low, high)
// pair. In mono the second channel counts as 0. The vector loop takes two frames and emits [low j,
// high j, low j+1, high j+1].
void Chain::bandPeakPairs (const float* frames, int n, int m, float* peaks) noexcept
{
    int j = 0;
    if (n > 1)
    {
        for (; j + 2 <= m; j += 2)
        {
            const Vec4 a = abs4 (load4 (frames + 4 * j)), b = abs4 (load4 (frames + 4 * j + 4));
            const Vec4 channel0 = __builtin_shufflevector (a, b, 0, 1, 4, 5);
            const Vec4 channel1 = __builtin_shufflevector (a, b, 2, 3, 6, 7);
            store4 (peaks + 2 * j, channel0 < channel1 ? channel1 : channel0);
        }
    }
    for (; j < m; ++j)
    {
        const float* frame = frames + 4 * j;
        const float lo1 = n > 1 ? frame[2] : 0.0f;
        const float hi1 = n > 1 ? frame[3] : 0.0f;
        peaks[2 * j] = std::max (std::abs (frame[0]), std::abs (lo1));
        peaks[2 * j + 1] = std::max (std::abs (frame[1]), std::abs (hi1));
    }
}

namespace
{
// The low and the high band's peak maxima of `width` samples from their pairs.
ORVO_ALWAYS_INLINE void splitPairs (const float* pairs, Vec4& low, Vec4& high) noexcept
{
    // De-interleaves four (low, high) pairs into one vector of lows and one of highs.
    const Vec4 a = load4 (pairs), b = load4 (pairs + 4);
    low = __builtin_shufflevector (a, b, 0, 2, 4, 6);
    high = __builtin_shufflevector (a, b, 1, 3, 5, 7);
}

#if ORVO_WIDE_KERNELS
typedef FloatVector<8>::type Vec8;

// The same for eight pairs, used by the wide kernel.
ORVO_ALWAYS_INLINE void splitPairs (const float* pairs, Vec8& low, Vec8& high) noexcept
{
    Vec8 a, b;
    std::memcpy (&a, pairs, sizeof (a));
    std::memcpy (&b, pairs + 8, sizeof (b));
    low = __builtin_shufflevector (a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    high = __builtin_shufflevector (a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}
#endif

// One chunk's band gains: the split gains and peak maxima in, the gains out
// in place of the shares (lows) and bass gains (highs), with their minima.
struct BandGainRun
{
    const float* gains;
    const float* maxima;
    // Set when power is at unity, meaning no bass softening, so both bands get g.
    bool gentle;
    int length;
    // lows holds shares in and low gains out; highs holds bass gains in and high gains out.
    float* lows;
    float* highs;
    float minLow, minHigh;
};

// The samples of whole vectors; returns how many it did.
template <int width>
ORVO_ALWAYS_INLINE int bandGainsKernel (BandGainRun& run) noexcept
{
    typedef typename FloatVector<width>::type Vec;
    typedef typename FloatVector<width>::bits Bits;
    // Lanes start from the running minima, so a block's minimum carries across calls.
    Vec lowest = Vec{} + run.minLow, lowestHigh = Vec{} + run.minHigh;
    int j = 0;
    for (; j + width <= run.length; j += width)
    {
        Vec raw, share, bassGain, lowMax, highMax;
        std::memcpy (&raw, run.gains + j, sizeof (Vec));
        std::memcpy (&share, run.lows + j, sizeof (Vec));
        std::memcpy (&bassGain, run.highs + j, sizeof (Vec));
        splitPairs (run.maxima + 2 * j, lowMax, highMax);
        // Same clamp as the scalar path's std::max with minSplitGain.
        const Vec g = raw < minSplitGain ? Vec{} + minSplitGain : raw;

        Vec low, high;
        // Every lane is apportioned, and the masks below then replace the lanes that do not use
        // the result.
        apportionLanes (g, bassGain, share, low, high);

        // Comparisons give all-ones lanes where true; Bits{} − 1 is all ones when gentle, so that
        // case covers every lane.
        const Bits whole = (g >= unityThreshold) | (lowMax + highMax <= silentPeaks) | (Bits{} - (int) run.gentle);
        low = whole ? g : low;
        high = whole ? g : high;
        // Applied after the unity mask, so g above 1 gives unity, as in the scalar tail's first
        // branch.
        low = g > 1.0f ? Vec{} + 1.0f : low;
        high = g > 1.0f ? Vec{} + 1.0f : high;

        std::memcpy (run.lows + j, &low, sizeof (Vec));
        std::memcpy (run.highs + j, &high, sizeof (Vec));
        lowest = low < lowest ? low : lowest;
        lowestHigh = high < lowestHigh ? high : lowestHigh;
    }
    // Folds the lane minima into the run's scalars.
    for (int k = 0; k < width; ++k)
    {
        run.minLow = std::min (run.minLow, lowest[k]);
        run.minHigh = std::min (run.minHigh, lowestHigh[k]);
    }
    return j;
}

#if ORVO_WIDE_KERNELS
// Compiled for AVX2 on its own; it is called only when hasWideVectors() reports true.
__attribute__ ((target ("avx2"))) int bandGainsWide (BandGainRun& run) noexcept
{
    return bandGainsKernel<8> (run);
}
#endif
} // namespace

// Turns the shares and bass gains in lowGains / highGains into the gains of
// the bands, in place.
void Chain::bandGains (const float* maxima, float power, int m, float& minLow, float& minHigh) noexcept
{
    BandGainRun run{
        splitGains.data(), maxima, power >= unityThreshold, m, lowGains.data(), highGains.data(), minLow, minHigh
    };
    int j;
#if ORVO_WIDE_KERNELS
    if (hasWideVectors())
        j = bandGainsWide (run);
    else
#endif
        j = bandGainsKernel<4> (run);

    // The remaining samples, with the same choices in the same order as the kernel.
    for (; j < m; ++j)
    {
        const float lowMax = maxima[2 * j];
        const float highMax = maxima[2 * j + 1];
        const float g = std::max (run.gains[j], minSplitGain);
        BandGains band;
        if (g > 1.0f)
            band = { 1.0f, 1.0f };
        else if (g >= unityThreshold || run.gentle || lowMax + highMax <= silentPeaks)
            band = { g, g };
        else
            band = apportionReductionFrom (g, run.highs[j], run.lows[j]);
        run.lows[j] = band.low;
        run.highs[j] = band.high;
        run.minLow = std::min (run.minLow, band.low);
        run.minHigh = std::min (run.minHigh, band.high);
    }
    // Hands back the updated minima through the caller's references.
    minLow = run.minLow;
    minHigh = run.minHigh;
}

// Rebuilds each channel as low × low gain + high × high gain from the delayed frames, overwriting
// the chunk in place. Example: low 0.5 at gain 0.8 plus high 0.25 at gain 0.4 gives 0.5.
void Chain::applyBandGains (const float* frames, int n, int m, float* const* channels) noexcept
{
    const float* lows = lowGains.data();
    const float* highs = highGains.data();
    int j = 0;
    if (n > 1)
    {
        for (; j + 4 <= m; j += 4)
        {
            const Bands4 b = loadBands4 (frames + 4 * j);
            const Vec4 gl = load4 (lows + j), gh = load4 (highs + j);
            store4 (channels[0] + j, b.low0 * gl + b.high0 * gh);
            store4 (channels[1] + j, b.low1 * gl + b.high1 * gh);
        }
    }
    for (; j < m; ++j)
    {
        const float* frame = frames + 4 * j;
        channels[0][j] = frame[0] * lows[j] + frame[1] * highs[j];
        if (n > 1)
            channels[1][j] = frame[2] * lows[j] + frame[3] * highs[j];
    }
}
} // namespace orvo
