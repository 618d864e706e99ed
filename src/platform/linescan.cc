#include "platform/linescan.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LINESCAN_X86 1
#endif

namespace platform {

namespace {

const char* ScanBytes(const char* from, const char* end) {
  for (; from < end; ++from)
    if (*from == '\n' || *from == '\r') return from;
  return end;
}

#if LINESCAN_X86
// Bit i set where p[i] is CR or LF.
__attribute__((target("sse2"))) inline uint32_t Bits16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

__attribute__((target("avx2"))) inline uint32_t Bits32(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i m = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                    _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')));
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}
#endif

}  // namespace

#if LINESCAN_X86

// 64 bytes a step, so that most lines end within the first. The tail is
// one load that ends at `end` and overlaps bytes already seen, which hold
// no line end: no byte before `from` or after `end` is read.
__attribute__((target("sse2"))) const char* FindLineEndSse2(const char* from,
                                                            const char* end) {
  if (end - from < 16) return ScanBytes(from, end);
  for (; end - from >= 64; from += 64) {
    uint64_t m = Bits16(from) | uint64_t{Bits16(from + 16)} << 16 |
                 uint64_t{Bits16(from + 32)} << 32 | uint64_t{Bits16(from + 48)} << 48;
    if (m != 0) return from + __builtin_ctzll(m);
  }
  for (; end - from >= 16; from += 16) {
    uint32_t m = Bits16(from);
    if (m != 0) return from + __builtin_ctz(m);
  }
  if (from == end) return end;
  uint32_t m = Bits16(end - 16);
  return m != 0 ? end - 16 + __builtin_ctz(m) : end;
}

__attribute__((target("avx2"))) const char* FindLineEndAvx2(const char* from,
                                                            const char* end) {
  if (end - from < 32) return FindLineEndSse2(from, end);
  for (; end - from >= 64; from += 64) {
    uint64_t m = Bits32(from) | uint64_t{Bits32(from + 32)} << 32;
    if (m != 0) return from + __builtin_ctzll(m);
  }
  if (end - from >= 32) {
    uint32_t m = Bits32(from);
    if (m != 0) return from + __builtin_ctz(m);
    from += 32;
  }
  if (from == end) return end;
  uint32_t m = Bits32(end - 32);
  return m != 0 ? end - 32 + __builtin_ctz(m) : end;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

const char* FindLineEndSse2(const char* from, const char* end) { return ScanBytes(from, end); }
const char* FindLineEndAvx2(const char* from, const char* end) { return ScanBytes(from, end); }
bool HasAvx2() { return false; }

#endif

const char* FindLineEnd(const char* from, const char* end) {
  // The processor does not change during a run.
  static const bool avx2 = HasAvx2();
  return avx2 ? FindLineEndAvx2(from, end) : FindLineEndSse2(from, end);
}

}  // namespace platform
