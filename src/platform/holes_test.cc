/*
 * Checks that NULs read from holes in a sparse log are cut from its data ranges while NULs really
 * written stay. The table tests give TrimHoleNuls and HasHole ranges and contents made in memory,
 * with blocks small enough to count by hand. The Sparse fixture then makes real holes in a
 * temporary file and asks DataRanges for what the system reports and LogData for what is left
 * after trimming. Ranges are half-open pairs of offsets, compared as text through Show.
 */
#include "platform/holes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "testutil.h"

using namespace platform;
using testutil::TempDir;
using namespace std::string_literals;

namespace {

// A file held in memory, read as pread would.
ReadAt Over(const std::string& content) {
  return [content](uint64_t offset, size_t n, std::string& bytes) {
    // substr throws when the offset is past the end, so such a read gives an empty string instead,
    // the counterpart of pread returning 0.
    bytes = offset < content.size() ? content.substr(offset, n) : std::string();
    return Outcome{};
  };
}

std::string Z(size_t n) { return std::string(n, '\0'); }

std::string Show(const Ranges& r) {
  std::string s;
  for (auto [b, e] : r) s += "[" + std::to_string(b) + "," + std::to_string(e) + ")";
  return s;
}

// Blocks of 8 bytes; in `content` the holes read as NULs, as they do.
TEST(TrimHoleNuls, Table) {
  // In "both, one block" the data [8,16) lies between two holes and holds two NULs, "abc" and
  // three NULs; cutting from each side leaves [10,13). The cut stops at the edge of the block next
  // to the hole: data [8,24) with a first block of NULs becomes [16,24), although bytes 16 and 17
  // are NULs too.
  struct Case {
    const char* what;
    std::string content;
    Ranges data;  // as SEEK_DATA and SEEK_HOLE give them
    Ranges want;
  } cases[] = {
      {"no hole", "ab\0\0cd\n"s + Z(1) + "\0\0ef"s, {{0, 11}}, {{0, 11}}},
      {"leading NULs without a hole are data", Z(3) + "abcd\n", {{0, 8}}, {{0, 8}}},
      {"hole before: its block's NULs go", Z(8) + Z(3) + "ab\n" + Z(2), {{8, 16}}, {{11, 16}}},
      {"hole after: its block's NULs go", "ab\n" + Z(5) + Z(8), {{0, 8}}, {{0, 3}}},
      {"both, one block", Z(8) + Z(2) + "abc" + Z(3) + Z(8), {{8, 16}}, {{10, 13}}},
      {"NULs past the first block are data",
       Z(8) + Z(8) + Z(2) + "ab" + Z(4), {{8, 24}}, {{16, 24}}},
      {"NULs past the last block are data", "ab" + Z(6) + Z(8) + Z(8), {{0, 16}}, {{0, 8}}},
      {"NULs inside a line are data", Z(8) + "a\0\0b\n"s + Z(3), {{8, 16}}, {{8, 16}}},
      {"a range of NULs only goes", Z(8) + Z(8) + Z(8) + "ab\n", {{8, 16}, {24, 27}},
       {{24, 27}}},
      {"two ranges, a hole between",
       "ab\n" + Z(5) + Z(8) + Z(4) + "cd\n" + Z(1), {{0, 8}, {16, 24}}, {{0, 3}, {20, 24}}},
      {"a range not aligned to blocks", Z(10) + "ab\n" + Z(3), {{10, 16}}, {{10, 16}}},
      {"a range not aligned, NULs in its block", Z(10) + Z(2) + "ab", {{10, 14}}, {{12, 14}}},
      {"nothing", Z(16), {}, {}},
  };
  for (const Case& c : cases) {
    Ranges data = c.data;
    ASSERT_TRUE(TrimHoleNuls(data, c.content.size(), 8, Over(c.content)).Ok()) << c.what;
    EXPECT_EQ(Show(data), Show(c.want)) << c.what;
  }
}

TEST(TrimHoleNuls, ReadFailureComesBack) {
  Ranges data = {{8, 16}};
  Outcome o = TrimHoleNuls(data, 16, 8, [](uint64_t, size_t, std::string&) {
    return Outcome{kReadFault, EIO};
  });
  EXPECT_EQ(o.Code, kReadFault);
}

TEST(HasHole, Table) {
  struct Case { Ranges data; uint64_t size; bool hole; } cases[] = {
      {{}, 0, false}, {{}, 5, true}, {{{0, 5}}, 5, false}, {{{1, 5}}, 5, true},
      {{{0, 4}}, 5, true}, {{{0, 2}, {2, 5}}, 5, false}, {{{0, 2}, {3, 5}}, 5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasHole(c.data, c.size), c.hole) << Show(c.data);
}

// A file with holes made as a writer without append mode makes them.
class Sparse : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("x.log");
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ftruncate(fd_, 1 << 20), 0);
    // The file is 1 MiB long with nothing written. A file system that keeps holes finds no data
    // and lseek returns -1; one that does not reports data at 0, and the tests could not make a
    // hole there.
    off_t d = lseek(fd_, 0, SEEK_DATA);
    if (d == 0) GTEST_SKIP() << "the file system of " << dir_.Path() << " keeps no holes";
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    f_.Adopt(fd_);
  }
  void At(uint64_t offset, const std::string& bytes) {
    ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }
  uint64_t Size() {
    uint64_t s = 0;
    EXPECT_TRUE(f_.Size(s).Ok());
    return s;
  }

  TempDir dir_;
  std::string path_;
  int fd_ = -1;
  File f_;
};

TEST_F(Sparse, LineAfterAHole) {
  // 3 * 65536 + 1234 is 197842. With blocks of 4096 bytes the data reported by the system starts
  // at 196608, so 1234 NULs stand before the line for LogData to cut.
  const uint64_t at = 3 * 65536 + 1234;  // not on a block boundary
  At(at, "+ line written at its old offset\r\n");
  // SEEK_DATA and SEEK_HOLE move the descriptor's offset, so a known one is set here to show that
  // both functions put it back.
  ASSERT_EQ(lseek(fd_, 17, SEEK_SET), 17);
  Ranges raw;
  ASSERT_TRUE(DataRanges(f_, Size(), raw).Ok());
  ASSERT_EQ(raw.size(), 1u) << Show(raw);
  EXPECT_LT(raw[0].first, at);  // the system keeps whole blocks
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 17);  // the offset stays
  Ranges data;
  ASSERT_TRUE(LogData(f_, Size(), data).Ok());
  EXPECT_EQ(Show(data), Show({{at, at + 34}}));
  EXPECT_TRUE(HasHole(data, Size()));
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), 17);
}

TEST_F(Sparse, HoleBetweenAndAfter) {
  At(0, "+ first\n");
  At(2 << 20, "+ second\n");
  ASSERT_EQ(ftruncate(fd_, (3 << 20) + 100), 0);  // a hole at the end too
  Ranges data;
  ASSERT_TRUE(LogData(f_, Size(), data).Ok());
  const uint64_t two = 2 << 20;
  EXPECT_EQ(Show(data), Show({{0, 8}, {two, two + 9}}));
  // A smaller size, as copied before the file grew, limits the ranges.
  ASSERT_TRUE(LogData(f_, 100, data).Ok());
  // The second line lies past the limit of 100 and drops out, and the NULs from 8 up to the limit
  // are still cut.
  EXPECT_EQ(Show(data), Show({{0, 8}}));
}

// Zeros written as data stay data: only the hole's own block gives up its NULs.
TEST_F(Sparse, WrittenZerosStay) {
  const std::string blocks(3 * 65536, '\0');
  At(0, "head\n" + blocks + "tail\n");
  Ranges data;
  ASSERT_TRUE(LogData(f_, Size(), data).Ok());
  EXPECT_EQ(Show(data), Show({{0, Size()}}));
  EXPECT_FALSE(HasHole(data, Size()));
}

TEST_F(Sparse, OnlyAHole) {
  ASSERT_EQ(ftruncate(fd_, 1 << 20), 0);
  Ranges data;
  ASSERT_TRUE(LogData(f_, Size(), data).Ok());
  EXPECT_TRUE(data.empty()) << Show(data);
  EXPECT_TRUE(HasHole(data, Size()));
}

// lseek fails on a pipe with ESPIPE, and that must come back as a failure, not as an empty list,
// which would read as one large hole.
TEST(DataRanges, NotSeekable) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  File f;
  f.Adopt(p[0]);
  Ranges data;
  EXPECT_FALSE(DataRanges(f, 10, data).Ok());
  close(p[1]);
}

}  // namespace
