#include "support/FrequencyDomain.h"

#include <algorithm>
#include <cmath>

namespace orvo::test
{
void fft (std::vector<std::complex<double>>& data, bool inverse)
{
    const auto n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    // Twiddles computed directly, not by repeated multiplication, so that a
    // transform of millions of points stays accurate.
    const double sign = inverse ? 1.0 : -1.0;
    std::vector<std::complex<double>> twiddle (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        twiddle[k] = std::polar (1.0, sign * 2.0 * M_PI * (double) k / (double) n);
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto a = data[start + k];
                const auto b = data[start + k + length / 2] * twiddle[k * stride];
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
            }
    }
}

double idealTruePeak (const float* x, int n, int factor)
{
    // Room on both sides for the reconstruction's tails, which wrap around:
    // the periodic reconstruction then differs from the sinc sum by about
    // n / size^2 per sample, far below what is compared.
    size_t size = 1;
    while (size < (size_t) n + 4096)
        size <<= 1;
    std::vector<std::complex<double>> spectrum (size);
    const auto offset = (size - (size_t) n) / 2;
    for (int i = 0; i < n; ++i)
        spectrum[offset + (size_t) i] = x[i];
    fft (spectrum);

    const auto wide = size * (size_t) factor;
    std::vector<std::complex<double>> widened (wide);
    for (size_t k = 0; k < size / 2; ++k)
        widened[k] = spectrum[k];
    for (size_t k = size / 2 + 1; k < size; ++k)
        widened[wide - size + k] = spectrum[k];
    // The Nyquist bin is both frequencies at once: half to each.
    widened[size / 2] = widened[wide - size / 2] = spectrum[size / 2] * 0.5;
    fft (widened, true);

    double peak = 0.0;
    for (const auto& v : widened)
        peak = std::max (peak, std::abs (v.real()));
    return peak / (double) size;
}
} // namespace orvo::test
