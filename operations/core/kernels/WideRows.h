// Run-time choice of the kernels' wide row forms: whether the
// processor (and the system) offers AVX2. Kernels build a row loop a second
// time with __attribute__((target("avx2"))) and take it where this says so;
// elsewhere they keep the plain loop, with the same results.
#pragma once

#include "foundation/system/ZProcessor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVENNA_WIDE_ROWS 1
#else
#define ORVENNA_WIDE_ROWS 0
#endif

inline bool has_avx2_rows()
{
#if ORVENNA_WIDE_ROWS
    return is_avx2_available();
#else
    return false;
#endif
}

// AVX2 with fused multiply-add, for wide row forms that use both.
inline bool has_avx2_fma_rows()
{
#if ORVENNA_WIDE_ROWS
    static const bool supported = has_avx2_rows() && __builtin_cpu_supports("fma") != 0;
    return supported;
#else
    return false;
#endif
}

// AVX-512 (foundation and double-word/quad-word forms) with fused
// multiply-add, for row forms eight doubles wide.
inline bool has_avx512_rows()
{
#if ORVENNA_WIDE_ROWS
    static const bool supported = has_avx2_fma_rows() && __builtin_cpu_supports("avx512f") != 0 &&
                                  __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    return supported;
#else
    return false;
#endif
}

// AVX-512 with its byte and word forms, for row forms 32 words wide.
inline bool has_avx512bw_rows()
{
#if ORVENNA_WIDE_ROWS
    static const bool supported = has_avx512_rows() && __builtin_cpu_supports("avx512bw") != 0;
    return supported;
#else
    return false;
#endif
}

// AVX-512 with its byte permutes (VBMI) as well, for row forms that look up
// 256-entry byte tables in registers.
inline bool has_avx512vbmi_rows()
{
#if ORVENNA_WIDE_ROWS
    static const bool supported = has_avx512bw_rows() && __builtin_cpu_supports("avx512vbmi") != 0;
    return supported;
#else
    return false;
#endif
}
