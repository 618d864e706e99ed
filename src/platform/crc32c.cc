/*
 * Computes CRC32C in software from eight tables built at compile time, and picks once per process
 * between that and the processor's instruction. Both ways take and return the finished checksum,
 * inverting it on entry and exit, so a result can be passed back in to continue over the next
 * chunk.
 */
#include "platform/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define LOGSIEVE_CRC_X86 1  // the instruction's path is in crc32c_x86.cc
#endif

namespace platform {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kCrc32cPolynomial : c >> 1;
    t[0][i] = c;
  }
  // Table s holds a byte's effect after s further zero bytes, each built from the table before.
  for (int s = 1; s < 8; ++s)
    for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables kTables = MakeTables();

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

uint32_t Crc32cTable(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  // Slicing by 8: eight table look-ups per 8 bytes instead of a chain.
  for (; n >= 8; n -= 8, p += 8) {
    // The register meets the first four bytes, which the little-endian load puts lowest. The first
    // byte has seven after it, hence table 7; the last has none, hence table 0.
    uint64_t v = Load64(p) ^ c;
    c = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
        kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^
        kTables[2][(v >> 40) & 0xFF] ^ kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  return ~c;
}

#if !defined(LOGSIEVE_CRC_X86)

bool Crc32cHasInstruction() { return false; }
uint32_t Crc32cInstruction(uint32_t crc, const void* data, size_t n) {
  return Crc32cTable(crc, data, n);
}

#endif

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  static const bool hard = Crc32cHasInstruction();  // the processor does not change
  return hard ? Crc32cInstruction(crc, data, n) : Crc32cTable(crc, data, n);
}

}  // namespace platform
