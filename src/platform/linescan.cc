#include "platform/linescan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LINESCAN_X86 1
#endif

namespace platform {

namespace {

inline bool IsEnd(char c) { return c == '\n' || c == '\r'; }

// Bit i set where p[i] is a line end, for the n < 64 bytes at p.
uint64_t TailBits(const char* p, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; ++i)
    if (IsEnd(p[i])) m |= uint64_t{1} << i;
  return m;
}

#if LINESCAN_X86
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

// Scans whole windows from w until `room` positions are found or fewer
// than 64 bytes are left; returns where it stopped.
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
#else
const char* ScanBytes(const char* w, const char* end, const char** out, unsigned& n,
                      unsigned room) {
  for (; n < room && end - w >= 64; w += 64)
    for (uint64_t m = TailBits(w, 64); m != 0; m &= m - 1) out[n++] = w + __builtin_ctzll(m);
  return w;
}
#endif

inline char Replaced(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 32 && c != '\r' && c != '\n' ? '@' : c;
}

void ReplaceBytes(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = Replaced(p[i]);
}

#if LINESCAN_X86
__attribute__((target("avx2"))) void ReplaceAvx2(char* p, size_t n) {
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
  ReplaceBytes(p + i, n - i);
}
#endif

}  // namespace

void ReplaceControlBytes(char* p, size_t n, ScanPath path) {
#if LINESCAN_X86
  static const bool have_avx2 = HasAvx2();
  if (path == ScanPath::Avx2 || (path == ScanPath::Chosen && have_avx2)) return ReplaceAvx2(p, n);
#else
  (void)path;
#endif
  ReplaceBytes(p, n);
}

#if LINESCAN_X86
bool HasAvx2() {
  // The AVX2 path also takes its bits out with BMI1, which every processor
  // with AVX2 has, save perhaps a virtual one.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}
#else
bool HasAvx2() { return false; }
#endif

void LineEnds::Reset(const char* end, ScanPath path) {
  // The processor does not change during a run.
  static const bool have_avx2 = HasAvx2();
  avx2_ = path == ScanPath::Avx2 || (path == ScanPath::Chosen && have_avx2);
  scan_ = end_ = end;
  head_ = count_ = 0;
  started_ = false;
}

bool LineEnds::Refill(const char* p) {
  // The first call shows where the bytes start; a later p past the
  // scanned bytes skips the ones in between.
  if (!started_ || p > scan_) scan_ = p;
  started_ = true;
  head_ = count_ = 0;
  if (scan_ >= end_) return false;
#if LINESCAN_X86
  scan_ = avx2_ ? ScanAvx2(scan_, end_, found_, count_, kRoom)
                : ScanSse2(scan_, end_, found_, count_, kRoom);
#else
  scan_ = ScanBytes(scan_, end_, found_, count_, kRoom);
#endif
  if (count_ < kRoom && scan_ < end_) {
    // The last bytes, fewer than a window.
    for (uint64_t m = TailBits(scan_, static_cast<size_t>(end_ - scan_)); m != 0; m &= m - 1)
      found_[count_++] = scan_ + __builtin_ctzll(m);
    scan_ = end_;
  }
  return count_ > 0;
}

}  // namespace platform
