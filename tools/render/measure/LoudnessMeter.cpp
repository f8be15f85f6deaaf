/*
 * Measures loudness and peaks by feeding libebur128 interleaved pieces of each block, while side
 * meters on SinkThreads take true peaks: a TruePeakChecker over the whole band, or one
 * single-channel LoudnessMeter per channel. Pieces are cut to end no later than a 100 ms hop or a
 * 1 ms over segment. That lets add() read each hop's window loudness and each segment's true peak
 * right at the boundary. prepare() or prepareFor() resets all state; then come write(), finish()
 * and measurement(). shrink() may then freeze the measurement and free the buffers.
 */
#include "tools/render/measure/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <limits>

namespace render
{
namespace
{
// libebur128 takes interleaved frames; it is fed in pieces of this many.
constexpr int framesPerChunk = 8192;
// Momentary and short-term loudness are read every 100 ms, over 4 and 30 hops.
constexpr unsigned long hopMs = 100;
constexpr size_t momentaryHops = 4, shortTermHops = 30;
// Overs closer together than this count as one.
constexpr double overSegmentSeconds = 0.001;

// Undoes the BS.1770 offset of -0.691 to recover mean-square energy; any non-finite reading, such
// as -inf for silence, becomes zero energy, so it only lowers a mean.
double energyOf (double lufs)
{
    return std::isfinite (lufs) ? std::pow (10.0, (lufs + 0.691) / 10.0) : 0.0;
}

// Inverse of energyOf: an energy of 1.0 gives -0.691 LUFS, and zero energy gives -inf rather than
// a log of zero.
double loudnessOf (double energy)
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -HUGE_VAL;
}

// Longer windows are averaged in energy, not in LUFS; the caller keeps `last` between 1 and the
// deque's size, since the iterator arithmetic relies on it.
double meanEnergy (const std::deque<double>& energies, size_t last)
{
    double sum = 0.0;
    for (auto it = energies.end() - (std::ptrdiff_t) last; it != energies.end(); ++it)
        sum += *it;
    return sum / (double) last;
}
} // namespace

// HUGE_VAL marks an unusable ratio: no channels were measured, or the integrated loudness is not
// finite (silence gives -inf).
double LoudnessMeasurement::peakToLoudnessDb() const
{
    if (truePeakDb.empty() || ! std::isfinite (integratedLufs))
        return HUGE_VAL;
    return highestOf (truePeakDb) - integratedLufs;
}

double toDecibels (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

double highestOf (const std::vector<double>& values)
{
    auto highest = -HUGE_VAL;
    for (auto v : values)
        highest = std::max (highest, v);
    return highest;
}

void Ebur128Deleter::operator() (ebur128_state* state) const
{
    // ebur128_destroy takes the address of the pointer, so it is given that of the local copy.
    ebur128_destroy (&state);
}

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::prepare (int numChannels, double sampleRate, juce::String& error, bool peaksApart)
{
    const auto everything = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    if (! prepareFor (numChannels, sampleRate, everything, error, peaksApart))
        return false;
    // detailed is set only after prepareFor, which clears it, so a meter prepared for a mode alone
    // skips hops, DC offset and the short-term trace.
    detailed = true;
    // The checker is reset before it is handed to its SinkThread.
    wholeBand = std::make_unique<TruePeakChecker>();
    wholeBand->reset (numChannels, TruePeakChecker::Band::whole);
    wholeBandFeed = std::make_unique<SinkThread> (*wholeBand, numChannels);
    // The hop as libebur128 counts a 100 ms window, so each read covers exactly one hop.
    hopFrames = (juce::int64) ((unsigned long) sampleRate * hopMs / 1000);
    return true;
}

bool LoudnessMeter::prepareFor (int numChannels, double sampleRate, int mode, juce::String& error, bool peaksApart)
{
    // Everything from an earlier preparation is dropped first, each feed before the meter it
    // references, so a meter can be prepared again.
    kept.reset();
    truePeakFeeds.clear();
    truePeaks.clear();
    wholeBandFeed.reset();
    wholeBand.reset();
    channels = numChannels;
    detailed = false;
    framesInHop = framesSeen = 0;
    hopEnergies.clear();
    maxMomentary = maxShortTerm = -HUGE_VAL;
    shortTermTrace.clear();
    shortTermBounds = BoundedTrace (true);
    channelSums.assign ((size_t) numChannels, 0.0);
    overSegmentFrames = framesInSegment = 0;
    inOver.assign ((size_t) numChannels, false);
    segmentPeaks.assign ((size_t) numChannels, 0.0);
    rate = sampleRate;
    overs = 0;
    // Overs need both a level from countOvers and a true-peak mode, because segment peaks come
    // from ebur128_prev_true_peak.
    const auto countsOvers = oversLevelDb.has_value() && (mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK;
    // A single meter does all the work unless true peaks go apart; in that case, the per-channel
    // meters count the overs, and this meter's overSegmentFrames stays 0.
    if (! peaksApart || (mode & EBUR128_MODE_TRUE_PEAK) != EBUR128_MODE_TRUE_PEAK)
    {
        // At 48 kHz a segment is 48 frames; it is never shorter than 1 frame.
        if (countsOvers)
            overSegmentFrames =
                juce::jmax ((juce::int64) 1, (juce::int64) std::lround (sampleRate * overSegmentSeconds));
        return prepareMode (mode, sampleRate, error);
    }
    // The true-peak bit alone; its sample peak stays here.
    if (! prepareMode (mode & ~(EBUR128_MODE_TRUE_PEAK & ~EBUR128_MODE_SAMPLE_PEAK), sampleRate, error))
        return false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Each child gets the overs level before its prepareFor, which decides from it whether to
        // count; its SinkThread is built with one channel and the index ch.
        truePeaks.push_back (std::make_unique<LoudnessMeter>());
        truePeaks.back()->countOvers (oversLevelDb);
        if (! truePeaks.back()->prepareFor (1, sampleRate, EBUR128_MODE_TRUE_PEAK, error))
            return false;
        truePeakFeeds.push_back (std::make_unique<SinkThread> (*truePeaks.back(), 1, ch));
    }
    return true;
}

bool LoudnessMeter::finish (juce::String& error)
{
    bool ok = true;
    // Every feed and child is finished even after a failure: each call comes before the `&&`, so
    // it is never skipped, and ok keeps any error. Feeds finish before their meters.
    for (auto& feed : truePeakFeeds)
        ok = feed->finish (error) && ok;
    for (auto& m : truePeaks)
        ok = m->finish (error) && ok;
    if (wholeBandFeed != nullptr)
    {
        // The whole-band feed is finished and dropped before the checker runs its last samples
        // out, so no block reaches the checker after its finish().
        ok = wholeBandFeed->finish (error) && ok;
        wholeBandFeed.reset();
        wholeBand->finish();
    }
    // A trailing segment shorter than overSegmentFrames is still judged.
    if (framesInSegment > 0)
        takeOverSegment();
    return ok;
}

bool LoudnessMeter::prepareMode (int mode, double sampleRate, juce::String& error)
{
    // ebur128_init returns null for a channel count or rate it does not support; on success, the
    // interleave buffer is sized for one full chunk.
    meter.reset (ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, mode));
    if (meter == nullptr)
    {
        error = "libebur128 cannot measure " + juce::String (channels) + " channels at " + juce::String (sampleRate)
                + " Hz";
        return false;
    }
    interleaved.resize ((size_t) (framesPerChunk * channels));
    return true;
}

bool LoudnessMeter::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    // Side meters receive each whole block before this meter does its own work on it.
    for (auto& feed : truePeakFeeds)
        if (! feed->write (block, error))
            return false;
    if (wholeBandFeed != nullptr && ! wholeBandFeed->write (block, error))
        return false;
    for (int start = 0; start < block.getNumSamples();)
    {
        // Pieces end where a hop or an over segment does, to read them there.
        auto frames = (juce::int64) juce::jmin (framesPerChunk, block.getNumSamples() - start);
        if (detailed)
            frames = juce::jmin (frames, hopFrames - framesInHop);
        // With overs counted at 48 kHz, a block of 100 frames that arrives with 30 already in the
        // segment is cut into 18, 48 and 34.
        if (overSegmentFrames > 0)
            frames = juce::jmin (frames, overSegmentFrames - framesInSegment);
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* source = block.getReadPointer (ch, start);
            double sum = 0.0;
            for (int i = 0; i < (int) frames; ++i)
            {
                interleaved[(size_t) (i * channels + ch)] = source[i];
                sum += source[i];
            }
            // The sums behind the DC offset are kept in double for every piece, whether or not the
            // meter is detailed.
            channelSums[(size_t) ch] += sum;
        }
        if (! add (interleaved.data(), (int) frames, error))
            return false;
        start += (int) frames;
    }
    return true;
}

bool LoudnessMeter::add (const float* frames, int count, juce::String& error)
{
    if (ebur128_add_frames_float (meter.get(), frames, (size_t) count) != EBUR128_SUCCESS)
    {
        error = "libebur128 failed while measuring";
        return false;
    }
    framesSeen += count;
    // A piece never crosses a segment boundary, so the true peak of the frames just added belongs
    // to one segment; each channel keeps the highest over that segment's pieces.
    if (overSegmentFrames > 0)
        for (int ch = 0; ch < channels; ++ch)
        {
            double peak = 0.0;
            ebur128_prev_true_peak (meter.get(), (unsigned int) ch, &peak);
            segmentPeaks[(size_t) ch] = juce::jmax (segmentPeaks[(size_t) ch], peak);
        }
    // The equality tests hold because write() never lets a piece run past hopFrames or
    // overSegmentFrames.
    if (detailed && (framesInHop += count) == hopFrames)
        takeLoudnessHop();
    if (overSegmentFrames > 0 && (framesInSegment += count) == overSegmentFrames)
        takeOverSegment();
    return true;
}

void LoudnessMeter::takeLoudnessHop()
{
    framesInHop = 0;
    double hopLufs = -HUGE_VAL;
    // A 100 ms window read right at the hop's end covers exactly that hop; a failed read counts as
    // silence.
    if (ebur128_loudness_window (meter.get(), hopMs, &hopLufs) != EBUR128_SUCCESS)
        hopLufs = -HUGE_VAL;
    hopEnergies.push_back (energyOf (hopLufs));
    if (hopEnergies.size() > shortTermHops)
        hopEnergies.pop_front();
    const auto heard = hopEnergies.size();
    // Maxima come only from full windows: after 10 hops, the momentary maximum is updated from
    // hops 7 to 10, while the short-term one waits for hop 30.
    if (heard >= momentaryHops)
        maxMomentary = juce::jmax (maxMomentary, loudnessOf (meanEnergy (hopEnergies, momentaryHops)));
    if (heard >= shortTermHops)
        maxShortTerm = juce::jmax (maxShortTerm, loudnessOf (meanEnergy (hopEnergies, shortTermHops)));
    // The plotted point averages every hop heard so far, at most 30; heard is at least 1 after the
    // push.
    const auto shortTerm = loudnessOf (meanEnergy (hopEnergies, heard));
    shortTermBounds.add (shortTermTrace, (float) shortTerm);
}

void LoudnessMeter::takeOverSegment()
{
    framesInSegment = 0;
    const auto level = juce::Decibels::decibelsToGain (*oversLevelDb, -1000.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto over = segmentPeaks[(size_t) ch] > level;
        segmentPeaks[(size_t) ch] = 0.0;
        // Only a segment above the level that follows one below it counts: a channel that goes
        // above, above, below, above over four segments adds 2.
        if (over && ! inOver[(size_t) ch])
            ++overs;
        inOver[(size_t) ch] = over;
    }
}

void LoudnessMeter::shrink()
{
    // Nothing to do once shrunk, or once takeState has handed the state over.
    if (kept || meter == nullptr)
        return;
    // The measurement is stored before the side meters and buffers are freed, since reading it
    // uses them.
    kept = measurement();
    truePeakFeeds.clear();
    truePeaks.clear();
    wholeBandFeed.reset();
    wholeBand.reset();
    interleaved = std::vector<float>();
    shortTermTrace = std::vector<float>();
    hopEnergies.clear();
    // One channel at the lowest rate libebur128 takes: its window shrinks to
    // a few bytes, while the gating blocks measured so far stay.
    constexpr unsigned long lowestRate = 16;
    ebur128_change_parameters (meter.get(), 1, lowestRate);
}

LoudnessMeasurement LoudnessMeter::measurement() const
{
    if (kept)
        return *kept;
    LoudnessMeasurement result;
    ebur128_loudness_global (meter.get(), &result.integratedLufs);
    // Reads 0 when libebur128 fails, as it does for a meter prepared without EBUR128_MODE_LRA.
    if (ebur128_loudness_range (meter.get(), &result.loudnessRangeLu) != EBUR128_SUCCESS)
        result.loudnessRangeLu = 0.0;

    result.samplePeakDb.assign ((size_t) channels, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_sample_peak (meter.get(), (unsigned int) ch, &peak);
        result.samplePeakDb[(size_t) ch] = toDecibels (peak);
    }
    result.truePeakDb = truePeaksDb();
    result.ebur128TruePeakDb = ebur128TruePeaksDb();
    // Meters prepared for a mode alone stop here, and the hop, DC and over fields keep their
    // defaults.
    if (! detailed)
        return result;

    result.maxMomentaryLufs = maxMomentary;
    result.maxShortTermLufs = maxShortTerm;
    for (auto sum : channelSums)
        result.dcOffset.push_back (framesSeen > 0 ? sum / (double) framesSeen : 0.0);
    if (oversLevelDb)
    {
        result.oversAboveDb = oversLevelDb;
        result.truePeakOvers = overs;
        // With true peaks apart, overs are counted by the per-channel meters and added here.
        for (const auto& m : truePeaks)
            result.truePeakOvers += m->overs;
    }
    result.shortTermLufs = shortTermTrace;
    // A copy of shortTermBounds finishes the trace, so measurement() stays const and further
    // writes keep extending the member.
    auto last = shortTermBounds;
    last.finish (result.shortTermLufs);
    // A point spans ticksPerPoint hops: at 48 kHz a hop is 4800 / 48000 = 0.1 s, so two ticks per
    // point would give 0.2 s.
    result.shortTermPointSeconds = (double) hopFrames / rate * shortTermBounds.getTicksPerPoint();
    return result;
}

std::vector<double> LoudnessMeter::truePeaksDb() const
{
    if (kept)
        return kept->truePeakDb;
    if (wholeBand != nullptr)
        return wholeBand->channelPeaksDb();
    return ebur128TruePeaksDb();
}

std::vector<double> LoudnessMeter::ebur128TruePeaksDb() const
{
    if (kept)
        return kept->ebur128TruePeakDb;
    std::vector<double> result ((size_t) channels, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        // When apart, each channel's true peak is channel 0 of its own single-channel meter.
        if (truePeaks.empty())
            ebur128_true_peak (meter.get(), (unsigned int) ch, &peak);
        else
            ebur128_true_peak (truePeaks[(size_t) ch]->meter.get(), 0, &peak);
        result[(size_t) ch] = toDecibels (peak);
    }
    return result;
}

bool measureLoudness (const juce::AudioBuffer<float>& audio,
                      double sampleRate,
                      LoudnessMeasurement& result,
                      juce::String& error,
                      Ebur128State* keep)
{
    LoudnessMeter meter;
    if (! meter.prepare (audio.getNumChannels(), sampleRate, error) || ! meter.write (audio, error))
        return false;
    // The state is moved out only after measurement() has read it, since takeState leaves the
    // meter empty.
    result = meter.measurement();
    if (keep != nullptr)
        *keep = meter.takeState();
    return true;
}
} // namespace render
