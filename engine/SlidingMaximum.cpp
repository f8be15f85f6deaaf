#include "engine/SlidingMaximum.h"

#include "engine/WideKernels.h"

#include <algorithm>
#include <cstring>

namespace orvo
{
namespace
{
// out[i] = max (a[i], b[i]); out may be a, as b lies ahead of it.
template <int width>
ORVO_ALWAYS_INLINE void maxOf (const float* a, const float* b, float* out, int count) noexcept
{
    typedef typename FloatVector<width>::type Vec;
    int i = 0;
    for (; i + width <= count; i += width)
    {
        Vec x, y;
        std::memcpy (&x, a + i, sizeof (Vec));
        std::memcpy (&y, b + i, sizeof (Vec));
        const Vec z = x < y ? y : x;
        std::memcpy (out + i, &z, sizeof (Vec));
    }
    for (; i < count; ++i)
        out[i] = std::max (a[i], b[i]);
}

// Maxima of `window` neighbouring pairs: doubling passes in place over the
// history and the run, then two overlapping windows of the widest width.
template <int width>
ORVO_ALWAYS_INLINE void windowMaxima (float* m, int total, int window, int length, float* maxima) noexcept
{
    int span = 1;
    for (; 2 * span <= window; span *= 2)
        maxOf<width> (m, m + 2 * span, m, 2 * (total - 2 * span + 1));
    maxOf<width> (m, m + 2 * (window - span), maxima, 2 * length);
}

#if ORVO_WIDE_KERNELS
__attribute__ ((target ("avx2"))) void
    windowMaximaWide (float* m, int total, int window, int length, float* maxima) noexcept
{
    windowMaxima<8> (m, total, window, length, maxima);
}
#endif
} // namespace

const float* SlidingMaximum::run (int length) noexcept
{
    float* m = work.data();
    // The last `span` samples are the next run's history.
    // std::copy_n, unlike memcpy, is defined for an empty history (span 0).
    std::copy_n (m + 2 * (std::size_t) length, history.size(), history.data());

#if ORVO_WIDE_KERNELS
    if (hasWideVectors())
        windowMaximaWide (m, span + length, span + 1, length, maxima.data());
    else
#endif
        windowMaxima<4> (m, span + length, span + 1, length, maxima.data());

    std::copy_n (history.data(), history.size(), m);
    return maxima.data();
}
} // namespace orvo
