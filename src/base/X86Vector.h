#pragma once
// The x86 vector intrinsics, for the files whose hot loops have AVX2 and AVX-512 passes chosen
// at run time, and the one test of which AVX-512 those passes use.
//
// TESSAPLUME_X86_VECTOR is 1 where the intrinsics and the processor tests are here (x86-64 with
// GCC or clang), 0 elsewhere; the passes are then left out and the plain ones run.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's AVX-512 headers make their "undefined" registers from themselves, and then warn at
// each use that they were used uninitialised; the warnings say nothing of the code using them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define TESSAPLUME_X86_VECTOR 1

// True when the processor runs the AVX-512 subsets the passes use (foundation, bytes and words,
// double and quad words, and their 128- and 256-bit forms) and AVX2. Asked once.
inline bool CpuHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl");
    return has;
}
#else
#define TESSAPLUME_X86_VECTOR 0
#endif
