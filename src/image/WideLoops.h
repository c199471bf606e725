#pragma once
// TESSAPLUME_WIDE_LOOPS marks a hot loop function to be compiled twice on x86-64, once for the
// base instruction set and once for AVX2; the loader picks the one the processor runs best.
// Only GCC builds without sanitizers get the second copy; the others keep the base version,
// which gives the same results.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define TESSAPLUME_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define TESSAPLUME_WIDE_LOOPS
#endif
