// Finding line ends in a block: 64 bytes a step, with AVX2 where the
// processor has it and SSE2 otherwise, chosen once at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class ScanPath : uint8_t { Chosen, Sse2, Avx2 };

// The line ends (CR or LF) before `end`, found in order from the first
// Next's argument on. The buffer is scanned 64 bytes at a time ahead of the
// caller and the positions of its line ends kept in a small list, so that
// the next line end costs a load, not a search whose length varies with
// the line's. Reads no byte before that first argument or from `end` on.
// Next's argument may not go back before the last one's.
class LineEnds {
 public:
  LineEnds() = default;
  explicit LineEnds(const char* end, ScanPath path = ScanPath::Chosen) { Reset(end, path); }
  void Reset(const char* end, ScanPath path = ScanPath::Chosen);
  // The first line end at or after p, else end.
  const char* Next(const char* p) {
    for (;;) {
      for (; head_ < count_; ++head_)
        if (found_[head_] >= p) return found_[head_];
      if (!Refill(p)) return end_;
    }
  }

 private:
  // Room for a scan's worth, plus one window's and one unrolled step's.
  static constexpr unsigned kRoom = 256, kSlack = 64 + 4;
  bool Refill(const char* p);

  const char* found_[kRoom + kSlack];
  unsigned head_ = 0, count_ = 0;
  const char* scan_ = nullptr;  // bytes from here on are not scanned yet
  const char* end_ = nullptr;
  bool started_ = false;
  bool avx2_ = false;
};

// Replaces every byte below 32 but CR and LF with '@', in place; 32 bytes
// a step with AVX2 where the processor has it, writing only the steps that
// hold such a byte.
void ReplaceControlBytes(char* p, size_t n, ScanPath path = ScanPath::Chosen);

// The processor has AVX2 and BMI1. ScanPath::Avx2 may be asked for only
// where this holds; false where the processor is not x86, where both paths
// are a plain loop.
bool HasAvx2();

}  // namespace platform
