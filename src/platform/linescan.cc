#include "platform/linescan.h"

#if defined(__x86_64__) || defined(__i386__)
#include "platform/linescan_x86.h"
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

#if !LINESCAN_X86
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

}  // namespace

void ReplaceControlBytes(char* p, size_t n, ScanPath path) {
#if LINESCAN_X86
  static const bool have_avx2 = HasAvx2();
  if (path == ScanPath::Avx2 || (path == ScanPath::Chosen && have_avx2)) {
    const size_t done = x86::ReplaceAvx2(p, n);
    p += done;
    n -= done;
  }
#else
  (void)path;
#endif
  ReplaceBytes(p, n);
}

#if LINESCAN_X86
bool HasAvx2() { return x86::HasAvx2(); }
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
  scan_ = avx2_ ? x86::ScanAvx2(scan_, end_, found_, count_, kRoom)
                : x86::ScanSse2(scan_, end_, found_, count_, kRoom);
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
