// CRC32C (Castagnoli), the checksum the journal keeps of the work file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The reflected Castagnoli polynomial.
inline constexpr uint32_t kCrc32cPolynomial = 0x82F63B78;

// Continues `crc` (0 to start) over n bytes; chunks give the same result
// as one call over their concatenation. Uses the SSE4.2 instruction when
// the processor has it.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);

// The two ways, for tests that hold them equal.
uint32_t Crc32cTable(uint32_t crc, const void* data, size_t n);
bool Crc32cHasInstruction();
// Only where Crc32cHasInstruction() is true.
uint32_t Crc32cInstruction(uint32_t crc, const void* data, size_t n);

}  // namespace platform
