#pragma once
// Hot row loops of the floating-point images are built twice on x86-64, for
// AVX2 and for the baseline, and the loader picks one: AVX2 holds four
// doubles, one pixel's sums, in a register.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__clang__)
#define FLOAT_IMAGE_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define FLOAT_IMAGE_ROW_KERNEL
#endif
