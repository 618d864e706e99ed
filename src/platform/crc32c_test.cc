/*
 * Holds the table and instruction ways to published values, to each other and to the chunking
 * rule. Crc32c settles on one way per process, so the tests also call both ways directly, the
 * instruction only where the processor has it.
 */
#include "platform/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace platform;

namespace {

struct Known {
  std::string data;
  uint32_t crc;
};

// Check values: the standard one, and the iSCSI test vectors.
std::vector<Known> KnownValues() {
  return {
      {"", 0x00000000},
      {"123456789", 0xE3069283},
      {std::string(32, '\0'), 0x8A9136AA},
      {std::string(32, '\xFF'), 0x62A8AB43},
      {[] { std::string s; for (int i = 0; i < 32; ++i) s += char(i); return s; }(), 0x46DD794E},
      {[] { std::string s; for (int i = 31; i >= 0; --i) s += char(i); return s; }(), 0x113FDB5C},
  };
}

}  // namespace

TEST(Crc32c, KnownValuesByEveryWay) {
  for (const Known& k : KnownValues()) {
    EXPECT_EQ(Crc32c(0, k.data.data(), k.data.size()), k.crc) << k.data.size();
    EXPECT_EQ(Crc32cTable(0, k.data.data(), k.data.size()), k.crc) << k.data.size();
    if (Crc32cHasInstruction()) {
      EXPECT_EQ(Crc32cInstruction(0, k.data.data(), k.data.size()), k.crc) << k.data.size();
    }
  }
}

TEST(Crc32c, ChunksGiveTheWholeResult) {
  std::string s = "The quick brown fox jumps over the lazy dog, twice over.";
  uint32_t whole = Crc32c(0, s.data(), s.size());
  // Both ends are included, so an empty first or last chunk must leave the result unchanged.
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    uint32_t c = Crc32c(0, s.data(), cut);
    c = Crc32c(c, s.data() + cut, s.size() - cut);
    EXPECT_EQ(c, whole) << cut;
    uint32_t t = Crc32cTable(Crc32cTable(0, s.data(), cut), s.data() + cut, s.size() - cut);
    EXPECT_EQ(t, whole) << cut;
  }
}

TEST(Crc32c, InstructionAgreesWithTableOverRandomBuffers) {
  if (!Crc32cHasInstruction()) GTEST_SKIP() << "this processor has no SSE4.2 crc32";
  // A fixed seed repeats the same buffers and lengths on every run, so a failing round can be
  // reproduced.
  std::mt19937 rng(12);
  std::vector<unsigned char> buf(1 << 16);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (int round = 0; round < 500; ++round) {
    size_t off = rng() % 64;  // unaligned starts too
    // The bound keeps off + n inside the 65536 bytes; the largest fixed length, 50000, also fits
    // after an offset of up to 63.
    size_t n = rng() % (buf.size() - off);
    if (round < 40) n = static_cast<size_t>(round);  // every short length
    // Around the three-part blocks of 3 x 256 and 3 x 8192 bytes.
    static const size_t kEdges[] = {767, 768, 769, 1536, 24575, 24576, 24577, 49152, 50000};
    // Round 45 takes kEdges[5], 24576, exactly one long block. 50000 is two long blocks, one short
    // block of 768 and ten 8-byte steps.
    if (round >= 40 && round < 49) n = kEdges[round - 40];
    // Odd rounds continue from a random checksum, even rounds start from 0.
    uint32_t seed = round % 2 ? static_cast<uint32_t>(rng()) : 0;
    ASSERT_EQ(Crc32cInstruction(seed, buf.data() + off, n), Crc32cTable(seed, buf.data() + off, n))
        << "off " << off << " n " << n;
  }
}

TEST(Crc32c, OneFlippedBitChangesIt) {
  std::string s(1000, 'a');
  uint32_t base = Crc32c(0, s.data(), s.size());
  // Steps of 97 try eleven positions, 0 to 970. A CRC detects every single-bit change, so no
  // collision can fail this.
  for (size_t i = 0; i < s.size(); i += 97) {
    std::string t = s;
    t[i] ^= 1;
    EXPECT_NE(Crc32c(0, t.data(), t.size()), base) << i;
  }
}
