#pragma once

// Some kernels have a second build for processors with 8-wide vectors (AVX2,
// and for some of them fused multiply-add), and some a third for 16-wide ones
// (AVX-512F), picked at run time; the build itself stays at the baseline
// instruction set. ORVO_BASELINE_ONLY (the ORVO_WIDE_KERNELS=OFF build) leaves
// them out, which is what a processor without them runs; ORVO_NO_WIDEST (the
// ORVO_WIDEST_KERNELS=OFF build) never picks the 16-wide ones, which is what
// a processor with AVX2 but not AVX-512 runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && ! defined(ORVO_BASELINE_ONLY)
#define ORVO_WIDE_KERNELS 1
#else
#define ORVO_WIDE_KERNELS 0
#endif

#if defined(__GNUC__)
#define ORVO_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
#define ORVO_ALWAYS_INLINE inline
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvo
{
// Vectors of 4 (baseline), 8 (wide) or 16 (widest) floats, and of as many
// 32-bit integers.
template <int width>
struct FloatVector;
template <>
struct FloatVector<4>
{
    typedef float type __attribute__ ((vector_size (16)));
    typedef std::int32_t bits __attribute__ ((vector_size (16)));
};
template <>
struct FloatVector<8>
{
    typedef float type __attribute__ ((vector_size (32)));
    typedef std::int32_t bits __attribute__ ((vector_size (32)));
};
template <>
struct FloatVector<16>
{
    typedef float type __attribute__ ((vector_size (64)));
    typedef std::int32_t bits __attribute__ ((vector_size (64)));
};

// The widest vectors a run may use: 16, or fewer where the environment sets
// ORVO_KERNELS to "sse2" (4) or "avx2" (8), so that one machine can run and
// compare every path, under Wine too. It never adds what the processor lacks.
inline int kernelWidthLimit() noexcept
{
    static const int limit = []
    {
        const char* choice = std::getenv ("ORVO_KERNELS");
        if (choice != nullptr && std::strcmp (choice, "sse2") == 0)
            return 4;
        if (choice != nullptr && std::strcmp (choice, "avx2") == 0)
            return 8;
        return 16;
    }();
    return limit;
}

// 8-wide vectors without fused multiply-add: a kernel built for them rounds
// exactly as its baseline build does.
inline bool hasWideVectors() noexcept
{
#if ORVO_WIDE_KERNELS
    static const bool supported = __builtin_cpu_supports ("avx2") && kernelWidthLimit() >= 8;
    return supported;
#else
    return false;
#endif
}

// 16-wide vectors. The instruction set has fused multiply-add, so kernels
// that must round as the baseline does are built with contraction off.
inline bool hasWidestVectors() noexcept
{
#if ORVO_WIDE_KERNELS && ! defined(ORVO_NO_WIDEST)
    static const bool supported = __builtin_cpu_supports ("avx512f") && kernelWidthLimit() >= 16;
    return supported;
#else
    return false;
#endif
}

inline bool hasWideVectorsWithFma() noexcept
{
#if ORVO_WIDE_KERNELS
    static const bool supported =
        __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && kernelWidthLimit() >= 8;
    return supported;
#else
    return false;
#endif
}
} // namespace orvo
