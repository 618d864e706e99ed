// The x86 paths of the line scan, each function compiled for its own
// instruction set by a target attribute, so that the file needs no flags of
// its own and the rest of the program stays baseline x86-64.
#if defined(__x86_64__) || defined(__i386__)

#include "platform/linescan_x86.h"

#include <immintrin.h>

#include <cstdint>

namespace platform::x86 {

namespace {

__attribute__((target("sse2"))) inline uint64_t Bits16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

__attribute__((target("sse2"))) uint64_t Window64Sse2(const char* p) {
  return Bits16(p) | Bits16(p + 16) << 16 | Bits16(p + 32) << 32 | Bits16(p + 48) << 48;
}

__attribute__((target("avx2"))) inline uint64_t Bits32(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i m = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) uint64_t Window64Avx2(const char* p) {
  return Bits32(p) | Bits32(p + 32) << 32;
}

// Appends the positions of the bits of m, taken as offsets from w. Four
// are written at a time whatever the count, so that the usual window, with
// a line end or two, takes one step and no branch that depends on it; the
// extra ones are overwritten later. tzcnt of 0 is defined (64).
__attribute__((target("avx2,bmi"))) inline unsigned Flatten(const char* w, uint64_t m,
                                                            const char** out, unsigned n) {
  const unsigned total = n + static_cast<unsigned>(__builtin_popcountll(m));
  do {
    for (int k = 0; k < 4; ++k) {
      out[n + k] = w + _tzcnt_u64(m);
      m = _blsr_u64(m);
    }
    n += 4;
  } while (n < total);
  return total;
}

}  // namespace

__attribute__((target("avx2,bmi"))) const char* ScanAvx2(const char* w, const char* end,
                                                         const char** out, unsigned& n,
                                                         unsigned room) {
  // No test for a window without a line end: with lines of about its
  // length, that branch would often be guessed wrong.
  for (; n < room && end - w >= 64; w += 64) n = Flatten(w, Window64Avx2(w), out, n);
  return w;
}

__attribute__((target("sse2"))) const char* ScanSse2(const char* w, const char* end,
                                                     const char** out, unsigned& n,
                                                     unsigned room) {
  for (; n < room && end - w >= 64; w += 64)
    for (uint64_t m = Window64Sse2(w); m != 0; m &= m - 1)
      out[n++] = w + __builtin_ctzll(m);
  return w;
}

__attribute__((target("avx2"))) size_t ReplaceAvx2(char* p, size_t n) {
  const __m256i top = _mm256_set1_epi8(31), cr = _mm256_set1_epi8('\r'),
                lf = _mm256_set1_epi8('\n'), at = _mm256_set1_epi8('@');
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v);  // below 32
    __m256i eol = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf));
    __m256i bad = _mm256_andnot_si256(eol, low);
    if (!_mm256_testz_si256(bad, bad))
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_blendv_epi8(v, at, bad));
  }
  return i;
}

bool HasAvx2() {
  // The AVX2 path also takes its bits out with BMI1, which every processor
  // with AVX2 has, save perhaps a virtual one.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}

}  // namespace platform::x86

#endif
