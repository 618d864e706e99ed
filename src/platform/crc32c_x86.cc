// CRC32C with the SSE4.2 instruction, compiled for it by a target
// attribute, so that the file needs no flags of its own and the rest of the
// program stays baseline x86.
#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <nmmintrin.h>

#include <array>
#include <cstring>

#include "platform/crc32c.h"

namespace platform {

namespace {

// The register's change over a run of zero bytes is linear: a 32 by 32 bit
// matrix, kept as the images of the 32 unit vectors.
using Matrix = std::array<uint32_t, 32>;

constexpr uint32_t Apply(const Matrix& m, uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) r ^= m[i];
  return r;
}

constexpr Matrix Compose(const Matrix& a, const Matrix& b) {  // b, then a
  Matrix r{};
  for (int i = 0; i < 32; ++i) r[i] = Apply(a, b[i]);
  return r;
}

// Shifting the register over n zero bytes, as four tables of its bytes.
using Shift = std::array<std::array<uint32_t, 256>, 4>;

constexpr Shift MakeShift(size_t n) {
  Matrix bit{};  // one zero bit
  bit[0] = kCrc32cPolynomial;
  for (int i = 1; i < 32; ++i) bit[i] = 1u << (i - 1);
  Matrix zeros{};
  for (int i = 0; i < 32; ++i) zeros[i] = 1u << i;
  for (size_t e = 8 * n; e != 0; e >>= 1, bit = Compose(bit, bit))
    if (e & 1) zeros = Compose(bit, zeros);
  Shift t{};
  for (int k = 0; k < 4; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = Apply(zeros, b << (8 * k));
  return t;
}

inline uint32_t Shifted(const Shift& t, uint32_t c) {
  return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
}

#if defined(__x86_64__)
// The instruction takes three cycles but can start one each cycle: three
// parts of a block are summed side by side and joined by shifting.
constexpr size_t kLong = 8192, kShort = 256;
constexpr Shift kLongShift = MakeShift(kLong), kShortShift = MakeShift(kShort);

template <size_t kPart>
__attribute__((target("sse4.2"))) inline uint64_t ThreeParts(uint64_t c0, const unsigned char* p,
                                                            const Shift& shift) {
  uint64_t c1 = 0, c2 = 0;
  for (size_t i = 0; i < kPart; i += 8) {
    uint64_t v0, v1, v2;
    std::memcpy(&v0, p + i, 8);
    std::memcpy(&v1, p + kPart + i, 8);
    std::memcpy(&v2, p + 2 * kPart + i, 8);
    c0 = _mm_crc32_u64(c0, v0);
    c1 = _mm_crc32_u64(c1, v1);
    c2 = _mm_crc32_u64(c2, v2);
  }
  c0 = Shifted(shift, static_cast<uint32_t>(c0)) ^ c1;
  return Shifted(shift, static_cast<uint32_t>(c0)) ^ c2;
}

#endif

}  // namespace

bool Crc32cHasInstruction() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_SSE4_2) != 0;
}

__attribute__((target("sse4.2")))
uint32_t Crc32cInstruction(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  uint64_t c64 = c;
  for (; n >= 3 * kLong; n -= 3 * kLong, p += 3 * kLong)
    c64 = ThreeParts<kLong>(c64, p, kLongShift);
  for (; n >= 3 * kShort; n -= 3 * kShort, p += 3 * kShort)
    c64 = ThreeParts<kShort>(c64, p, kShortShift);
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = _mm_crc32_u64(c64, v);
  }
  c = static_cast<uint32_t>(c64);
#endif
  for (; n > 0; --n, ++p) c = _mm_crc32_u8(c, *p);
  return ~c;
}

}  // namespace platform

#endif
