#pragma once

// Reference true-peak meter for tests, independent of the engine's filters:
// 32x upsampling with a long Kaiser-windowed sinc, computed in double.
namespace orvo::test
{
// Highest absolute value of the band-limited signal through the samples of
// x (silence assumed on both sides), checked at 32 points per sample.
float truePeak32x (const float* x, int n);
} // namespace orvo::test
