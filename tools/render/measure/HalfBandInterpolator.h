#pragma once

#include <vector>

namespace render
{
// One 2x step of an interpolating peak reader: every sample kept, and the
// point halfway to the next one computed from `pairs` samples on either side
// through a Kaiser-windowed sinc (a half-band filter, so the kept samples need
// no arithmetic). Unity gain at DC.
struct HalfBandDesign
{
    int pairs = 0;
    double kaiserBeta = 0.0;
};

// c[j], the weight of the two samples j + 1/2 away from the halfway point.
std::vector<float> halfBandTaps (const HalfBandDesign& design);

// For a line of count + 2 * pairs - 1 samples, writes the 2 * count points
// out[2m] = line[m + pairs - 1], out[2m + 1] = halfway to line[m + pairs].
void interpolateHalfBand (const float* line, int count, const std::vector<float>& taps, float* out) noexcept;

// The same points, not stored: the largest magnitude among them and `peak`.
float peakOfHalfBand (const float* line, int count, const std::vector<float>& taps, float peak) noexcept;
} // namespace render
