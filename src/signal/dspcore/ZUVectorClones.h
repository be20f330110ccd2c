#pragma once
// A loop built twice, for AVX2 and for the baseline, the copy chosen once by the processor at
// load time. The thread sanitizer's runtime is not ready when the loader picks the copy (its
// executables crash before main), so its builds keep the baseline alone.

#if defined(__SANITIZE_THREAD__)
#define ZU_VECTOR_CLONES
#else
#define ZU_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
