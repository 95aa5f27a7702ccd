// The AVX2 store of sixteen pixels, three 8-bit samples each side by side as
// the PPM writers store them, that the row loops of the colour conversion and
// of the PPM writers share. Inline code only.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// pairs holds the first two channels of pixels 0-7 (low half) and 8-15 (high
// half) as 16-bit words, thirds the third channel in the low byte of each
// word. Unpacked, each pixel is the four bytes a b c 0; the fourth byte is
// closed up within each 128-bit half and each half stored 12 bytes after the
// one before.
[[gnu::target("avx2")]] inline void storesixteenpixels(std::uint8_t* pixel, __m256i pairs,
                                                       __m256i thirds)
{
    const __m256i close = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    // Pixels 0-3 and 8-11, and 4-7 and 12-15.
    const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(pairs, thirds), close);
    const __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(pairs, thirds), close);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm256_castsi256_si128(low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 12), _mm256_castsi256_si128(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 24), _mm256_extracti128_si256(low, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 36), _mm256_extracti128_si256(high, 1));
}
#endif
