#pragma once

#include <complex>
#include <vector>

// Frequency-domain helpers for tests, in double and independent of the
// product's filters.
namespace orvo::test
{
// In place; the length must be a power of two. The inverse is not scaled.
void fft (std::vector<std::complex<double>>& data, bool inverse = false);

// The largest magnitude of the ideal band-limited reconstruction of x
// (silence on both sides), read at `factor` points per sample: the spectrum
// of x, zero-padded, gets zeros above its Nyquist frequency and is
// transformed back at factor times the length.
double idealTruePeak (const float* x, int n, int factor = 32);
} // namespace orvo::test
