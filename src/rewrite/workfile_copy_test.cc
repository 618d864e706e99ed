#include "rewrite/workfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/crc32c.h"
#include "rules/shape.h"
#include "testutil.h"

using namespace rewrite;

using testutil::ReadFile;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// A caller of the copies on the descriptors a run holds: it opens the log
// and the work file and records the name an outcome is about, as the
// preparation and the exit handler do.
struct Caller {
  CopyBuffer Block = NewCopyBuffer();
  rules::LogShape* Shape = nullptr;  // learns what the copies write
  StopCheck Stop = nullptr;
  std::string ErrName;
  CopyMeans Means() { return {Block.Data(), Stop, Shape}; }
  platform::Outcome Open(platform::File& in, const std::string& src, platform::File& out,
                         const std::string& dst, int flags) {
    platform::Outcome o = in.Open(src, O_RDONLY);
    if (!o.Ok()) o.Which = platform::Side::Src;
    else if (!(o = out.Open(dst, O_RDWR | O_APPEND | flags)).Ok()) o.Which = platform::Side::Dst;
    return o;
  }
  // The log copied over the work file.
  platform::Outcome Copy(const std::string& src, const std::string& dst,
                         uint64_t* copied = nullptr) {
    platform::File in, out;
    uint64_t size = 0;
    CopyCount count;
    platform::Outcome o = Open(in, src, out, dst, O_CREAT | O_TRUNC);
    if (o.Ok()) o = in.Size(size);
    if (o.Ok()) o = CopyLog(in, out, size, Means(), count);
    if (copied) *copied = count.From;
    ErrName = NameOf(o, src, dst);
    return o;
  }
  platform::Outcome Appended(const std::string& src, const std::string& dst, uint64_t& from) {
    platform::File in, out;
    CopyCount count{from};
    platform::Outcome o = Open(in, src, out, dst, 0);
    bool caught_up = false;
    if (o.Ok()) o = CopyAppended(in, out, Means(), count, caught_up);
    EXPECT_TRUE(!o.Ok() || caught_up);
    from = count.From;
    ErrName = NameOf(o, src, dst);
    return o;
  }
};

}  // namespace

TEST(CopyLog, EmptySourceMakesAnEmptyCopy) {
  TempDir dir;
  std::string src = dir.File("log"), dst = dir.File("work");
  WriteFile(src, "");
  WriteFile(dst, "stale content of the work file\r\n");
  Caller s;
  s.ErrName = "before";
  uint64_t copied = 99;
  platform::Outcome o = s.Copy(src, dst, &copied);
  EXPECT_EQ(o.Code, 0);
  EXPECT_EQ(s.ErrName, src);
  EXPECT_EQ(ReadFile(dst), "");
  EXPECT_EQ(copied, 0u);
}

TEST(CopyLog, BlockSizesAndLineShapes) {
  // A line every 100 bytes, one long line, and a file of line ends only.
  auto lines = [](size_t n) {
    std::string d;
    for (size_t i = 0; i < n; ++i) d += (i % 100 == 99) ? '\n' : static_cast<char>('a' + i % 26);
    return d;
  };
  auto one_line = [](size_t n) { return std::string(n, 'x'); };
  auto ends = [](size_t n) {
    std::string d;
    for (size_t i = 0; i < n; ++i) d += (i % 2) ? '\n' : '\r';
    return d;
  };
  for (size_t n : {size_t{1}, kCopyBlock - 1, kCopyBlock, kCopyBlock + 1, 2 * kCopyBlock,
                   3 * kCopyBlock, 3 * kCopyBlock + 17}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::string data = shape == 0 ? lines(n) : shape == 1 ? one_line(n) : ends(n);
      TempDir dir;
      std::string src = dir.File("log"), dst = dir.File("work");
      WriteFile(src, data);
      Caller s;
      uint64_t copied = 0;
      platform::Outcome o = s.Copy(src, dst, &copied);
      ASSERT_EQ(o.Code, 0) << n << " " << shape;
      EXPECT_EQ(ReadFile(dst), data) << n << " " << shape;
      EXPECT_EQ(copied, n);
      EXPECT_EQ(s.ErrName, src);
      EXPECT_EQ(ReadFile(src), data);  // the source stays as it was
    }
  }
}

TEST(CopyLog, ReplacesControlCharactersOnly) {
  struct Case { std::string in, want; } cases[] = {
      {"a\tb\r\n", "a@b\r\n"},
      {std::string("x\0y\r\n", 5), "x@y\r\n"},
      {"end\r\n\x1a", "end\r\n@"},
      {"lf only\nnext\n", "lf only\nnext\n"},
      {"lone cr\rnext", "lone cr\rnext"},
      {"\x01\x07\x08\x0b\x0c\x1b\x1f", "@@@@@@@"},
      {" ~\x7f\x80\xe9\xff", " ~\x7f\x80\xe9\xff"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string src = dir.File("log"), dst = dir.File("work"), dst2 = dir.File("again");
    WriteFile(src, c.in);
    Caller s;
    ASSERT_EQ(s.Copy(src, dst).Code, 0);
    EXPECT_EQ(ReadFile(dst), c.want);
    ASSERT_EQ(s.Copy(dst, dst2).Code, 0);
    EXPECT_EQ(ReadFile(dst2), c.want) << "a second replacement changed something";
  }
}

TEST(CopyLog, AllByteValuesInBigBlocks) {
  std::string data;
  for (int rep = 0; rep < 100; ++rep)
    for (int i = 0; i < 256; ++i) data += static_cast<char>((i + rep) % 256);
  TempDir dir;
  std::string src = dir.File("log"), dst = dir.File("work");
  WriteFile(src, data);
  Caller s;
  ASSERT_EQ(s.Copy(src, dst).Code, 0);
  EXPECT_EQ(ReadFile(dst), Replaced(data));
}

TEST(CopyAppended, CopiesOnlyWhatWasAddedWithTheReplacement) {
  TempDir dir;
  std::string src = dir.File("log"), dst = dir.File("work");
  WriteFile(src, "first\r\n");
  Caller s;
  uint64_t from = 0;
  ASSERT_EQ(s.Copy(src, dst, &from).Code, 0);
  ASSERT_EQ(from, 7u);

  // Nothing appended: nothing changes.
  ASSERT_EQ(s.Appended(src, dst, from).Code, 0);
  EXPECT_EQ(ReadFile(dst), "first\r\n");
  EXPECT_EQ(from, 7u);

  std::string added = "sec\tond\r\n" + std::string(3 * kCopyBlock + 5, 'z') + "\r\nthird\x1a";
  WriteFile(src, "first\r\n" + added);
  ASSERT_EQ(s.Appended(src, dst, from).Code, 0);
  EXPECT_EQ(ReadFile(dst), "first\r\n" + Replaced(added));
  EXPECT_EQ(from, 7u + added.size());

  // A log that shrank meanwhile adds nothing and is a failed read of it:
  // what was copied is no longer all there.
  WriteFile(src, "x\r\n");
  ASSERT_EQ(s.Appended(src, dst, from).Code, 100);
  EXPECT_EQ(ReadFile(dst), "first\r\n" + Replaced(added));
}

// The copy learns the shape of what it writes, appended bytes included: the
// same shape as the finished work file's, read in one piece.
TEST(CopyAppended, TheShapeIsTheWorkFiles) {
  TempDir dir;
  std::string src = dir.File("log"), dst = dir.File("work");
  std::string log;
  const char* dates[] = {"01 Aug", "20 Dec", "02 Jan", "15 Mar"};
  for (int i = 0; log.size() < 2 * kCopyBlock + 100; ++i)
    log += std::string("+ ") + dates[(i / 5000) % 4] + " 10:00:00 entry\x01" + std::to_string(i) +
           (i % 3 ? "\r\n" : i % 2 ? "\r" : "\n");
  log += "+ 1";  // the last line unfinished when the copy ends
  WriteFile(src, log);
  Caller c;
  rules::LogShape shape;
  c.Shape = &shape;
  uint64_t from = 0;
  ASSERT_EQ(c.Copy(src, dst, &from).Code, 0);
  rules::Shape first = shape.Learned();
  EXPECT_FALSE(first.AnyHeader);
  const std::string added =
      "0 Jan b\r\n+ 11 Jan\r\n+ 12 Jan\r\n+ 13 Jan\r\n----------  Tue 22 Dec 2026, hpt\r\n"
      "+ 20 Dec c\r\n";
  WriteFile(src, log + added);
  ASSERT_EQ(c.Appended(src, dst, from).Code, 0);
  rules::LogShape whole;
  whole.Feed(ReadFile(dst));
  rules::Shape got = shape.Learned(), want = whole.Learned();
  EXPECT_TRUE(want.AnyProper && want.AnyHeader);
  EXPECT_TRUE(got == want);
  // On 5 January: 20 Dec to 02 Jan each time round is a new year, and the
  // appended 20 Dec is last year's.
  const rules::Shape settled = rules::Settled(got, 5);
  EXPECT_EQ(settled.LastDay, rules::DayOfYear(12, 20));
  EXPECT_GE(settled.Boundaries, 1);
}

namespace {

// Says stop from its `g_stop_at`-th question on.
int g_asked = 0, g_stop_at = 0;
bool StopLater() { return ++g_asked >= g_stop_at; }

}  // namespace

// A stop asked for between blocks ends the copy with an outcome, not an
// exception: the files are closed and what was copied stays whole blocks.
TEST(CopyLog, StopComesBackAsAnOutcome) {
  TempDir dir;
  std::string src = dir.File("log"), dst = dir.File("work");
  std::string data;
  while (data.size() < 3 * kCopyBlock) data += "+ 01 Jan 10:00:00 BINK a line\r\n";
  WriteFile(src, data);
  Caller s;
  s.Stop = StopLater;
  for (int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    g_asked = 0;
    g_stop_at = at;
    uint64_t copied = 0;
    platform::Outcome o;
    EXPECT_NO_THROW(o = s.Copy(src, dst, &copied));
    EXPECT_EQ(o.Code, platform::kStopped);
    EXPECT_EQ(copied == 0, at == 1);
    EXPECT_LT(copied, data.size());
    std::string got = ReadFile(dst);
    EXPECT_LE(got.size(), copied);
    EXPECT_EQ(data.compare(0, got.size(), got), 0);
  }
  g_asked = 0;
  g_stop_at = 1;
  uint64_t from = 0;
  WriteFile(dst, "");
  EXPECT_EQ(s.Appended(src, dst, from).Code, platform::kStopped);
  EXPECT_EQ(from, 0u);
}

// A copy whose last line is unfinished gets the log's line end before the
// writers' lines, so that the first of them does not run on from it.
TEST(CopyForeign, EndsAnUnfinishedLastLineFirst) {
  TempDir dir;
  std::string log = dir.File("log"), work = dir.File("work");
  CopyBuffer block = NewCopyBuffer();
  struct Case {
    const char* Work;
    const char* Log;
    const char* Eol;
    const char* Want;
  } cases[] = {
      {"former", "oursforeign\n", "\n", "former\nforeign\n"},
      {"former", "oursforeign\r\n", "\r\n", "former\r\nforeign\r\n"},
      {"former\r", "oursforeign\r", "\r\n", "former\rforeign\r"},
      {"former", "ours", "\n", "former"},  // nothing foreign: nothing added
      {"", "oursforeign\n", "\n", "foreign\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    WriteFile(log, c.Log);
    WriteFile(work, c.Work);
    platform::File in, out;
    ASSERT_TRUE(in.Open(log, O_RDONLY).Ok());
    ASSERT_TRUE(out.Open(work, O_RDWR | O_APPEND).Ok());
    ASSERT_TRUE(CopyForeign(in, out, {{0, 4}}, block.Data(), c.Eol).Ok());
    EXPECT_EQ(ReadFile(work), c.Want);
  }
}

namespace {

// The log with a hole where a writer without append mode sought past its
// end: the hole, and the NULs of its edge blocks, are not copied; the data
// on both sides is, with the replacement; the counts say what was read and
// what was stored.
TEST(CopyLog, LeavesHolesOutAndCountsWhatItStored) {
  TempDir dir;
  std::string log = dir.File("log"), work = dir.File("work");
  const std::string head = "+ 01 Jan 10:00 BINK one\n\t+ 01 Jan 10:00 BINK two\n";
  const std::string tail = "+ 02 Jan 10:00 BINK at its own offset\n";
  const off_t far = 1 << 20;
  {
    int fd = open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), far), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  platform::File in, out;
  ASSERT_TRUE(in.Open(log, O_RDWR).Ok());
  ASSERT_TRUE(out.Open(work, O_RDWR | O_CREAT | O_APPEND).Ok());
  uint64_t size = 0;
  ASSERT_TRUE(in.Size(size).Ok());
  CopyBuffer block = NewCopyBuffer();
  rules::LogShape shape;
  CopyCount count;
  platform::Outcome o = CopyLog(in, out, size, {block.Data(), nullptr, &shape}, count);
  ASSERT_TRUE(o.Ok()) << o.Code;
  EXPECT_EQ(count.From, size);
  std::string copied = ReadFile(work);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= size) {
    GTEST_SKIP() << "this file system keeps no holes; nothing to leave out";
  }
  EXPECT_TRUE(count.Holes);
  EXPECT_EQ(copied, Replaced(head) + tail);
  EXPECT_EQ(count.Stored, copied.size());
}

// A log that is shorter than the size the copy was told: another program
// cut it meanwhile. A failed read of the log (100), not a quiet end.
// The checksum the copies carry on is the work file's, over blocks, lines
// cut at a block's end, replaced control characters and appended lines.
TEST(CopyLog, ChecksumIsTheWorkFiles) {
  TempDir dir;
  std::string log = dir.File("log"), work = dir.File("work");
  std::string text;
  for (int i = 0; text.size() < 2 * kCopyBlock + 300; ++i)
    text += "+ 01 Jan 10:00 BINK line\x01" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  text += "+ 02 Jan unfinished";
  WriteFile(log, text);
  platform::File in, out;
  ASSERT_TRUE(in.Open(log, O_RDWR).Ok());
  ASSERT_TRUE(out.Open(work, O_RDWR | O_CREAT | O_APPEND).Ok());
  CopyBuffer block = NewCopyBuffer();
  const CopyMeans with{block.Data()};
  CopyCount count;
  ASSERT_TRUE(CopyLog(in, out, text.size(), with, count).Ok());
  EXPECT_EQ(count.Crc, platform::Crc32c(0, ReadFile(work).data(), ReadFile(work).size()));
  WriteFile(log, text + " now\n+ 02 Jan \x02 appended\n");
  bool caught_up = false;
  ASSERT_TRUE(CopyAppended(in, out, with, count, caught_up).Ok());
  EXPECT_TRUE(caught_up);
  const std::string copied = ReadFile(work);
  EXPECT_EQ(count.Stored, copied.size());
  EXPECT_NE(copied.find("unfinished now\n+ 02 Jan @ appended\n"), std::string::npos);
  EXPECT_EQ(count.Crc, platform::Crc32c(0, copied.data(), copied.size()));
}

TEST(CopyLog, LogShorterThanItsSizeIsAFailedRead) {
  TempDir dir;
  std::string log = dir.File("log"), work = dir.File("work");
  WriteFile(log, "+ 01 Jan 10:00 BINK one\n");
  platform::File in, out;
  ASSERT_TRUE(in.Open(log, O_RDWR).Ok());
  ASSERT_TRUE(out.Open(work, O_RDWR | O_CREAT | O_APPEND).Ok());
  CopyBuffer block = NewCopyBuffer();
  CopyCount count;
  platform::Outcome o = CopyLog(in, out, 1000, {block.Data()}, count);
  EXPECT_EQ(o.Code, 100);
  EXPECT_EQ(o.Which, platform::Side::Src);
  EXPECT_LT(count.From, 1000u);
}

// The copy back on the run's descriptors: the emptied log gets the work
// file's content whole, in append mode, and the work file stays as it was.
TEST(CopyBack, PutsTheWorkFileBackOverTheLog) {
  TempDir dir;
  std::string log = dir.File("log"), work = dir.File("work");
  std::string content;
  while (content.size() < 3 * kCopyBlock) content += "+ 01 Jan 10:00:00 BINK a line\r\n";
  WriteFile(work, content);
  WriteFile(log, "half written\r\n");
  platform::File l, w;
  ASSERT_TRUE(l.Open(log, O_RDWR | O_APPEND).Ok());
  ASSERT_TRUE(w.Open(work, O_RDWR | O_APPEND).Ok());
  CopyBuffer block = NewCopyBuffer();
  platform::Outcome o = CopyBack(w, l, block.Data());
  ASSERT_TRUE(o.Ok()) << o.Code;
  EXPECT_TRUE(ReadFile(log) == content);
  EXPECT_TRUE(ReadFile(work) == content);
}

}  // namespace
