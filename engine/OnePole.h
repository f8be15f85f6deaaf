#pragma once

#include <cmath>

namespace orvo
{
// exp (-1 / (seconds x sampleRate)), the coefficient of a one-pole smoother.
// A time constant of a thousand samples or more gives an argument under
// 2^-10 in size, where the Taylor polynomial to the fifth power leaves out
// less than a tenth of a step of the last place: as exact as the library's
// exp, at a fraction of its cost, for the smoothers whose time constants
// change sample by sample.
inline double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    const double x = -1.0 / (seconds * sampleRate);
    if (x >= -0x1p-10 && x <= 0.0)
        return 1.0 + x * (1.0 + x * (1.0 / 2.0 + x * (1.0 / 6.0 + x * (1.0 / 24.0 + x * (1.0 / 120.0)))));
    return std::exp (x);
}
} // namespace orvo
