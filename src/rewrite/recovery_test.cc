/*
 * Checks how FileLines cuts a file into lines, above all where a line or its CR LF crosses a read
 * block. Each case is written to a real file and read through Next until it returns false; the
 * texts, the offsets from Pos, the last line end and the untouched descriptor offset are then
 * compared. A second test covers a read that fails.
 */
#include "rewrite/recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "testutil.h"

using namespace rewrite;

namespace {

struct Line {
  std::string Text;
  size_t Eol;
  bool operator==(const Line&) const = default;
};

// Keeps failure messages short for lines of a block or more: 65535 times `a` with CR LF prints as
// twelve letters, dots and `/65535+2`.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << '"' << l.Text.substr(0, 12) << (l.Text.size() > 12 ? "..." : "") << "\"/"
            << l.Text.size() << '+' << l.Eol;
}

constexpr size_t kBlock = FileLines::kBlock;

}  // namespace

TEST(FileLines, SplitsAtEveryKindOfLineEndAcrossBlocks) {
  // `a` is one byte short of a block, so the CR after it is the block's last byte and its LF opens
  // the next one.
  const std::string a(kBlock - 1, 'a'), b(kBlock, 'b');
  struct Case {
    const char* what;
    std::string data;
    uint64_t from, limit;
    std::vector<Line> want;
    std::string last_eol;  // of the last line with one
  };
  // The limit cuts like the file's end: 6 bytes of `one\ntwo\n` leave `tw` with end 0, and a limit
  // of 4 hides the LF of `one\r\n`, leaving a lone CR.
  const Case cases[] = {
      {"empty", "", 0, UINT64_MAX, {}, "\n"},
      {"LF", "one\ntwo\n", 0, UINT64_MAX, {{"one", 1}, {"two", 1}}, "\n"},
      {"CR LF", "one\r\ntwo\r\n", 0, UINT64_MAX, {{"one", 2}, {"two", 2}}, "\r\n"},
      {"lone CR", "one\rtwo\r", 0, UINT64_MAX, {{"one", 1}, {"two", 1}}, "\r"},
      {"LF CR is two ends", "one\n\rtwo", 0, UINT64_MAX, {{"one", 1}, {"", 1}, {"two", 0}},
       "\r"},
      {"mixed, empty lines", "\n\r\n\rx\r\r\n", 0, UINT64_MAX,
       {{"", 1}, {"", 2}, {"", 1}, {"x", 1}, {"", 2}}, "\r\n"},
      {"last line without an end", "one\ntwo", 0, UINT64_MAX, {{"one", 1}, {"two", 0}}, "\n"},
      {"from an offset", "one\ntwo\r\nthree", 4, UINT64_MAX, {{"two", 2}, {"three", 0}}, "\r\n"},
      {"up to a limit", "one\ntwo\nthree\n", 0, 6, {{"one", 1}, {"tw", 0}}, "\n"},
      {"a limit between CR and LF", "one\r\ntwo\n", 0, 4, {{"one", 1}}, "\r"},
      {"CR LF split by the blocks", a + "\r\nb\n", 0, UINT64_MAX, {{a, 2}, {"b", 1}}, "\n"},
      {"CR at a block's end, then a byte", a + "\rb\n", 0, UINT64_MAX, {{a, 1}, {"b", 1}}, "\n"},
      {"CR at a block's end and the file's", a + "\r", 0, UINT64_MAX, {{a, 1}}, "\r"},
      {"the blocks counted from the offset", "x\n" + a + "\r\n", 2, UINT64_MAX, {{a, 2}},
       "\r\n"},
      {"a line longer than a block", b + b + "\nc", 0, UINT64_MAX, {{b + b, 1}, {"c", 0}},
       "\n"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    testutil::WriteFile(dir.File("log"), c.data);
    int fd = ::open(dir.File("log").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileLines lines(fd, c.from, c.limit);
    std::vector<Line> got;
    std::vector<uint64_t> pos;
    std::string_view text;
    size_t eol = 0;
    platform::Outcome o;
    while (lines.Next(text, eol, o)) {
      // The view points into a buffer that the next call clears, so the text is copied.
      got.push_back({std::string(text), eol});
      pos.push_back(lines.Pos());
    }
    EXPECT_TRUE(o.Ok()) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
    // Pos is the offset after each line and its end.
    uint64_t at = c.from;
    for (size_t i = 0; i < got.size() && i < pos.size(); ++i) {
      at += got[i].Text.size() + got[i].Eol;
      EXPECT_EQ(pos[i], at) << c.what << " line " << i;
    }
    // A last line without an end leaves the earlier value in place; with no lines at all it is the
    // initial LF.
    EXPECT_EQ(lines.LastEol(), c.last_eol) << c.what;
    // Read by offset: the descriptor's own stays where it was.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << c.what;
    ::close(fd);
  }
}

TEST(FileLines, AFailedReadEndsTheLinesWithItsOutcome) {
  // No open file has descriptor -1, so the first read fails; Next returns false as at a normal
  // end, and only the outcome tells them apart.
  FileLines lines(-1, 0);
  std::string_view text;
  size_t eol = 0;
  platform::Outcome o;
  EXPECT_FALSE(lines.Next(text, eol, o));
  EXPECT_FALSE(o.Ok());
}
