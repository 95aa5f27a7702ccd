// Whether the processor running the program has the wider (AVX2) vectors that
// the hot loops use where they can; the program itself is built for any
// x86-64 and for other processors, where this is false.
#pragma once

inline bool widevectors()
{
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
