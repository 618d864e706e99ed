#include "platform/linescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

struct Path {
  const char* name;
  ScanPath path;
  // The first line end in [from, end), from a fresh scan.
  const char* scan(const char* from, const char* end) const {
    return LineEnds(end, path).Next(from);
  }
};

std::vector<Path> Paths() {
  std::vector<Path> p = {{"sse2", ScanPath::Sse2}, {"chosen", ScanPath::Chosen}};
  if (HasAvx2()) p.push_back({"avx2", ScanPath::Avx2});
  return p;
}

const char* Reference(const char* from, const char* end) {
  return std::find_if(from, end, [](char c) { return c == '\n' || c == '\r'; });
}

// Two readable pages between two that fault, so that a load one byte
// outside the range under test crashes the test.
class Guarded {
 public:
  Guarded() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    if (base_) {
      mprotect(base_, page_, PROT_NONE);
      mprotect(base_ + 3 * page_, page_, PROT_NONE);
    }
  }
  ~Guarded() {
    if (base_) munmap(base_, 4 * page_);
  }
  char* First() const { return base_ + page_; }
  char* Last() const { return base_ + 3 * page_; }  // one past the readable bytes
  size_t Bytes() const { return 2 * page_; }
  bool Ok() const { return base_ != nullptr; }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

// Bytes that are neither CR nor LF, some of them CR or LF with the high bit
// set, so that a compare that looks at fewer bits finds them.
void Fill(char* p, size_t n) {
  static const unsigned char kBytes[] = {'a', 0x8a, ' ', 0x8d, 0x00, 0xff, 0x0b, 0x0c, 0x09, 0x2a};
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(kBytes[i % sizeof kBytes]);
}

std::vector<size_t> Lengths() {
  std::vector<size_t> l;
  for (size_t n = 0; n <= 140; ++n) l.push_back(n);
  for (size_t n : {191, 192, 193, 255, 256, 257, 1000, 4095, 4096})
    l.push_back(n);
  return l;
}

// Every position in short ranges; near the edges of the 16, 32 and 64-byte
// steps and of the range's end in long ones.
std::vector<size_t> Positions(size_t len) {
  std::vector<size_t> p;
  if (len <= 140) {
    for (size_t i = 0; i < len; ++i) p.push_back(i);
    return p;
  }
  for (size_t i : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128})
    if (i < len) p.push_back(i);
  for (size_t back : {65, 64, 63, 33, 32, 31, 17, 16, 15, 2, 1})
    if (back <= len) p.push_back(len - back);
  return p;
}

// One range: no line end, then each position with CR and with LF, a second
// line end after the first, and line ends just outside the range.
void CheckRange(const Path& path, const char* from, const char* end, char* mut_from,
                const std::string& where) {
  size_t len = static_cast<size_t>(end - from);
  ASSERT_EQ(path.scan(from, end), end) << path.name << " " << where << " none";
  for (size_t pos : Positions(len)) {
    for (char eol : {'\r', '\n'}) {
      mut_from[pos] = eol;
      if (pos + 3 < len) mut_from[pos + 3] = eol == '\r' ? '\n' : '\r';
      const char* want = Reference(from, end);
      ASSERT_EQ(want, from + pos);
      ASSERT_EQ(path.scan(from, end), want)
          << path.name << " " << where << " eol " << int(eol) << " at " << pos;
      Fill(mut_from, len);
    }
  }
}

TEST(LineScan, FindsFirstLineEndAtEveryPositionLengthAndAlignment) {
  Guarded g;
  ASSERT_TRUE(g.Ok());
  for (const Path& path : Paths()) {
    for (size_t len : Lengths()) {
      // The range ends where the faulting page begins; a CR just before it.
      char* from = g.Last() - len;
      Fill(g.First(), g.Bytes());
      if (from > g.First()) from[-1] = '\r';
      CheckRange(path, from, g.Last(), from, "ending at a page, len " + std::to_string(len));
      // The range starts at an offset from a page that follows a faulting
      // one; an LF just after it.
      for (size_t align : {0, 1, 7, 15, 16, 17, 31, 32, 33, 48, 63}) {
        char* f = g.First() + align;
        Fill(g.First(), g.Bytes());
        if (align > 0) f[-1] = '\n';
        f[len] = '\n';
        CheckRange(path, f, f + len, f,
                   "offset " + std::to_string(align) + ", len " + std::to_string(len));
      }
    }
  }
}

// Every line end of a range in order, one Next after the other, as the
// reader and the copy split lines: gaps of every length around the 64-byte
// windows, a line end on each window's first and last byte, runs of line
// ends, ranges of every length up to the faulting page and at every
// alignment after one.
TEST(LineScan, LineEndsFindsEveryLineEndInOrder) {
  Guarded g;
  ASSERT_TRUE(g.Ok());
  // Gap patterns: the distances between consecutive line ends.
  const std::vector<std::vector<size_t>> gaps = {
      {1}, {2, 1}, {63}, {64}, {65}, {47, 1, 90}, {127, 1, 128, 0}, {200, 3, 3, 3, 300}, {5000}};
  for (const auto& [name, path] : Paths()) {
    for (const auto& gap : gaps) {
      for (size_t len : {0, 1, 63, 64, 65, 129, 1000, 4096, 8191}) {
        for (size_t align : {0, 1, 31, 63}) {
          if (align + len > g.Bytes()) continue;
          Fill(g.First(), g.Bytes());
          char* from = align == 0 ? g.Last() - len : g.First() + align;
          // Line ends just outside the range must not be found.
          if (from > g.First()) from[-1] = '\n';
          if (from + len < g.Last()) from[len] = '\r';
          size_t at = 0;
          for (size_t k = 0; at < len; ++k) {
            from[at] = k % 3 == 0 ? '\r' : '\n';
            at += gap[k % gap.size()] + 1;
          }
          std::vector<const char*> want, got;
          for (const char* p = from; (p = Reference(p, from + len)) != from + len; ++p)
            want.push_back(p);
          LineEnds ends(from + len, path);
          for (const char* p = from; (p = ends.Next(p)) != from + len; ++p) got.push_back(p);
          // Asked again at the end, it stays at the end.
          EXPECT_EQ(ends.Next(from + len), from + len);
          ASSERT_EQ(got, want) << name << " len " << len << " align " << align << " gap "
                               << gap[0];
        }
      }
    }
  }
}

// Next may jump ahead: the line end after a CR LF pair, or after a skipped
// part of a line, is the first one at or after the jump.
TEST(LineScan, LineEndsJumpsAhead) {
  std::string s(300, 'x');
  for (size_t i : {3, 4, 70, 71, 200, 299}) s[i] = '\n';
  const char* b = s.data();
  LineEnds ends(b + s.size());
  EXPECT_EQ(ends.Next(b), b + 3);
  EXPECT_EQ(ends.Next(b + 5), b + 70);
  EXPECT_EQ(ends.Next(b + 150), b + 200);
  EXPECT_EQ(ends.Next(b + 200), b + 200);
  EXPECT_EQ(ends.Next(b + 201), b + 299);
  EXPECT_EQ(ends.Next(b + 300), b + 300);
}

// Every byte value at every position of the 32-byte steps and of the tail,
// by every path: below 32 becomes '@' but CR and LF, the rest stays.
TEST(LineScan, ReplaceControlBytesByEveryPath) {
  for (const auto& [name, path] : Paths()) {
    for (size_t len : {0, 1, 31, 32, 33, 63, 64, 65, 100}) {
      for (int v = 0; v < 256; ++v) {
        std::string s(len, 'a'), want(len, 'a');
        for (size_t i = 0; i < len; i += 7) {
          s[i] = static_cast<char>(v);
          want[i] = v < 32 && v != '\r' && v != '\n' ? '@' : static_cast<char>(v);
        }
        ReplaceControlBytes(s.data(), s.size(), path);
        ASSERT_EQ(s, want) << name << " len " << len << " byte " << v;
      }
    }
  }
}

// The run-time choice agrees with what the kernel says the processor has.
TEST(LineScan, ChoosesAvx2ExactlyWhereTheProcessorHasIt) {
#if defined(__x86_64__) || defined(__i386__)
  std::ifstream in("/proc/cpuinfo");
  if (!in) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
  std::string line;
  bool flags = false, avx2 = false, bmi1 = false;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    flags = true;
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      avx2 = avx2 || w == "avx2";
      bmi1 = bmi1 || w == "bmi1";
    }
    break;
  }
  ASSERT_TRUE(flags);
  EXPECT_EQ(HasAvx2(), avx2 && bmi1);
#else
  EXPECT_FALSE(HasAvx2());
#endif
  if (!HasAvx2()) std::printf("no AVX2 here: only the SSE2 path was tested\n");
}

}  // namespace
