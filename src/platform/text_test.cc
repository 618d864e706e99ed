#include "platform/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "allocfail.h"
#include "platform/text_testutil.h"
#include "testutil.h"

using namespace platform;
using texttest::kBuf;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::vector<std::string> ReadAll(TextReader& r) {
  std::vector<std::string> lines;
  std::string_view line;
  Outcome o;
  while (r.ReadLine(line, o)) lines.emplace_back(line);
  EXPECT_TRUE(o.Ok()) << o.Code;
  // The end stays the end.
  EXPECT_FALSE(r.ReadLine(line, o));
  EXPECT_TRUE(o.Ok());
  return lines;
}

std::string Show(const std::string& s) {
  std::string r;
  for (char c : s.substr(0, 40)) {
    if (c == '\r') r += "\\r";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  if (s.size() > 40) r += "...(" + std::to_string(s.size()) + ")";
  return r;
}

const char* EolName(Eol e) {
  switch (e) {
    case Eol::None: return "None";
    case Eol::Lf: return "Lf";
    case Eol::CrLf: return "CrLf";
    case Eol::Cr: return "Cr";
  }
  return "?";
}

struct ReadCase {
  std::string input;
  std::vector<std::string> lines;
  Eol first;
};

std::vector<ReadCase> ReadCases() {
  const std::string a(kBuf - 1, 'a');  // its end's CR is the block's last byte
  const std::string huge(3 * kBuf + 5, 'h');
  return {
      {"", {}, Eol::None},
      {"abc", {"abc"}, Eol::None},
      {"a\nb\n", {"a", "b"}, Eol::Lf},
      {"a\r\nb\r\n", {"a", "b"}, Eol::CrLf},
      {"a\rb\r", {"a", "b"}, Eol::Cr},
      {"a\nb\r\nc\rd", {"a", "b", "c", "d"}, Eol::Lf},
      {"a\r\nb\nc", {"a", "b", "c"}, Eol::CrLf},
      {"a\rb\r\n", {"a", "b"}, Eol::Cr},
      {"\n\n", {"", ""}, Eol::Lf},
      {"\r\r\n", {"", ""}, Eol::Cr},
      {"a\n\rb", {"a", "", "b"}, Eol::Lf},
      {"\n\r\n", {"", ""}, Eol::Lf},
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}, Eol::Lf},
      // Buffer boundaries.
      {a + "\r\nb\n", {a, "b"}, Eol::CrLf},
      {a + "\r", {a}, Eol::Cr},
      {a + "\rb", {a, "b"}, Eol::Cr},
      {a + "\r\r\n", {a, ""}, Eol::Cr},
      {"a\r" + std::string(kBuf - 3, 'b') + "\r\nc", {"a", std::string(kBuf - 3, 'b'), "c"},
       Eol::Cr},
      {std::string(kBuf, 'z') + "\n", {std::string(kBuf, 'z')}, Eol::Lf},
      {huge + "\r\ny", {huge, "y"}, Eol::CrLf},
      {huge, {huge}, Eol::None},
      {"s\n" + huge + "\rt", {"s", huge, "t"}, Eol::Lf},
  };
}

TEST(TextReader, MemoryTable) {
  for (const ReadCase& c : ReadCases()) {
    TextReader r;
    r.OpenMemory(c.input);
    EXPECT_EQ(ReadAll(r), c.lines) << Show(c.input);
    EXPECT_EQ(EolName(r.FirstEol()), std::string(EolName(c.first))) << Show(c.input);
  }
}

TEST(TextReader, FileTable) {
  TempDir dir;
  for (const ReadCase& c : ReadCases()) {
    std::string path = dir.File("in.log");
    WriteFile(path, c.input);
    TextReader r;
    ASSERT_TRUE(r.Open(path).Ok());
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(ReadAll(r), c.lines) << Show(c.input);
    EXPECT_EQ(EolName(r.FirstEol()), std::string(EolName(c.first))) << Show(c.input);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
  }
}

// Told that the lines end in LF or CR LF, the reader keeps a lone CR in its
// line, also one at the buffer's end and one that ends the input; told CR,
// it ends lines there as before.
TEST(TextReader, LoneCrInsideLinesOfLfLogs) {
  const std::string a(kBuf - 1, 'a');   // a CR after it is the block's last byte
  const std::string full(kBuf, 'f');    // a buffer's worth, then the CR
  struct Case { std::string input; Eol told; std::vector<std::string> lines; } cases[] = {
      {"a\rb\nc\r\n", Eol::Lf, {"a\rb", "c"}},
      {"a\rb\r\nc\rd\n", Eol::CrLf, {"a\rb", "c\rd"}},
      {"a\rb\r", Eol::Lf, {"a\rb\r"}},
      {"\r\n\r\r\n", Eol::CrLf, {"", "\r"}},
      {a + "\rb\n", Eol::Lf, {a + "\rb"}},
      {a + "\r\nb\n", Eol::Lf, {a, "b"}},
      {a + "\r", Eol::Lf, {a + "\r"}},
      {"a\rb\r", Eol::Cr, {"a", "b"}},
      {"a\rb\nc", Eol::None, {"a", "b", "c"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    TextReader mem;
    mem.OpenMemory(c.input);
    mem.EndLinesAs(c.told);
    EXPECT_EQ(ReadAll(mem), c.lines) << Show(c.input);
    WriteFile(dir.File("in.log"), c.input);
    TextReader file;
    ASSERT_TRUE(file.Open(dir.File("in.log")).Ok());
    file.EndLinesAs(c.told);
    EXPECT_EQ(ReadAll(file), c.lines) << Show(c.input);
    if (c.told != Eol::None) {
      EXPECT_EQ(EolName(file.FirstEol()), std::string(EolName(c.told))) << Show(c.input);
    }
  }
  // A line longer than the buffer whose CR LF falls across its end comes
  // in pieces without the CR.
  WriteFile(dir.File("long.log"), full + "\r\nz\n");
  TextReader r;
  ASSERT_TRUE(r.Open(dir.File("long.log")).Ok());
  r.EndLinesAs(Eol::Lf);
  EXPECT_EQ(ReadAll(r), (std::vector<std::string>{full, "z"}));
}

// Many lines of every end and of lengths around the buffer's, so that line
// ends of every kind fall on and around block boundaries.
TEST(TextReader, MixedEndsAcrossManyBlocks) {
  const char* ends[] = {"\n", "\r\n", "\r"};
  std::vector<std::string> want;
  std::string input;
  bool after_cr = false;
  for (int i = 0; i < 400; ++i) {
    size_t len = static_cast<size_t>((i * 7919) % 700);
    if (i % 50 == 0) len = kBuf + static_cast<size_t>(i);
    // An empty line after a lone CR would merge with it into one CR LF end.
    if (after_cr && len == 0) len = 1;
    std::string line(len, static_cast<char>('a' + i % 26));
    const char* end = ends[(i / 3) % 3];
    want.push_back(line);
    input += line + end;
    after_cr = end[0] == '\r' && end[1] == '\0';
  }
  TempDir dir;
  WriteFile(dir.File("in.log"), input);
  TextReader file;
  ASSERT_TRUE(file.Open(dir.File("in.log")).Ok());
  EXPECT_EQ(ReadAll(file), want);
  TextReader mem;
  mem.OpenMemory(input);
  EXPECT_EQ(ReadAll(mem), want);
}

TEST(TextReader, OpenRefusals) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  struct Case { std::string path; int16_t code; } cases[] = {
      {dir.File("missing.log"), 2},
      {dir.File("nodir/x.log"), 3},
      {dir.File("sub"), 5},
      {dir.File("fifo"), 5},  // must not wait for a writer
  };
  alarm(30);  // a blocking open ends the test instead of hanging it
  for (const Case& c : cases) {
    TextReader r;
    Outcome o = r.Open(c.path);
    EXPECT_EQ(o.Code, c.code) << c.path;
    EXPECT_FALSE(r.IsOpen()) << c.path;
  }
  alarm(0);
}

// No memory for the read buffer is an outcome, not an exception; the next
// open, with memory, reads as usual.
TEST(TextReader, NoMemoryForTheBufferIsAnOutcome) {
  TempDir dir;
  WriteFile(dir.File("a.log"), "one\r\ntwo\r\n");
  TextReader r;
  allocfail::FailAtLeast(kBuf);
  Outcome o;
  EXPECT_NO_THROW(o = r.Open(dir.File("a.log")));
  allocfail::Stop();
  EXPECT_EQ(o.Code, 8);
  EXPECT_EQ(o.Sys, ENOMEM);
  EXPECT_FALSE(r.IsOpen());
  ASSERT_TRUE(r.Open(dir.File("a.log")).Ok());
  EXPECT_EQ(ReadAll(r), (std::vector<std::string>{"one", "two"}));
}

// A line three buffers and a bit long, between two short ones: it comes in
// pieces of at most a buffer, the first a whole buffer, and put together
// they are the line; the lines around it come whole.
TEST(TextReader, LongLineComesInPieces) {
  TempDir dir;
  const size_t n = 3 * TextReader::kBufferSize + 17;
  std::string longline(n, 'x');
  for (size_t i = 0; i < n; i += 1000) longline[i] = 'y';
  WriteFile(dir.File("f"), "short\r\n" + longline + "\r\nlast\n");
  File f;
  ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
  TextReader r;
  ASSERT_TRUE(r.Attach(f).Ok());
  std::string_view piece;
  bool more = false;
  Outcome o;
  ASSERT_TRUE(r.ReadPiece(piece, more, o));
  EXPECT_EQ(piece, "short");
  EXPECT_FALSE(more);
  std::string joined;
  size_t pieces = 0;
  do {
    ASSERT_TRUE(r.ReadPiece(piece, more, o)) << o.Code;
    EXPECT_LE(piece.size(), TextReader::kBufferSize);
    if (pieces == 0) {
      EXPECT_EQ(piece.size(), TextReader::kBufferSize);
    }
    joined.append(piece);
    ++pieces;
  } while (more);
  EXPECT_TRUE(joined == longline) << joined.size();
  EXPECT_GE(pieces, 4u);
  ASSERT_TRUE(r.ReadPiece(piece, more, o));
  EXPECT_EQ(piece, "last");
  EXPECT_FALSE(r.ReadPiece(piece, more, o));
  EXPECT_TRUE(o.Ok());
  EXPECT_EQ(r.FirstEol(), Eol::CrLf);
}

// The reader must find exactly the bytes it expects: a file that turned out
// shorter or longer is a failed read (100), never a quiet end.
// Expect takes the whole file; Until its first bytes, whatever follows.
TEST(TextReader, ExpectedLengthIsChecked) {
  struct Case {
    const char* name;
    uint64_t expect;
    bool until;
    bool ok;
    int lines;
  } cases[] = {{"exact", 14, false, true, 3},
               {"the file shorter than expected", 20, false, false, 0},
               {"the file longer than expected", 6, false, false, 0},
               {"until its end", 14, true, true, 3},
               {"until the first two lines", 8, true, true, 2},
               {"until inside a line", 6, true, true, 2},
               {"until past the end", 20, true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("f"), "one\ntwo\nthree\n");
    File f;
    ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
    TextReader r;
    ASSERT_TRUE(r.Attach(f).Ok());
    if (c.until) r.Until(c.expect);
    else r.Expect(c.expect);
    std::string_view line;
    Outcome o;
    int lines = 0;
    std::string last;
    while (r.ReadLine(line, o)) ++lines, last = line;
    EXPECT_EQ(o.Code, c.ok ? 0 : 100);
    if (c.ok) {
      EXPECT_EQ(lines, c.lines);
      if (c.expect == 6) {
        EXPECT_EQ(last, "tw");
      }
    }
  }
}

}  // namespace

// A reader that skips to a line's start goes on from there: the bytes
// skipped count as read for the expected length, and the line end given
// stands for the input's first.
TEST(TextReader, SkipGoesOnAtALineStart) {
  struct Case {
    const char* name;
    uint64_t expect;
    bool ok;
  } cases[] = {{"exact", 14, true},
               {"the file shorter than expected", 20, false},
               {"the file longer than expected", 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("f"), "one\ntwo\nthree\n");
    File f;
    ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
    TextReader r;
    ASSERT_TRUE(r.Attach(f).Ok());
    r.Expect(c.expect);
    ASSERT_TRUE(r.Skip(4, Eol::CrLf).Ok());
    EXPECT_EQ(r.FirstEol(), Eol::CrLf);
    std::string_view line;
    Outcome o;
    std::string got;
    while (r.ReadLine(line, o)) got += std::string(line) + "|";
    EXPECT_EQ(o.Code, c.ok ? 0 : 100);
    if (c.ok) {
      EXPECT_EQ(got, "two|three|");
      EXPECT_EQ(r.FirstEol(), Eol::CrLf);
    }
  }
  // From memory too, and not past its end.
  TextReader m;
  m.OpenMemory("one\r\ntwo\r\n");
  ASSERT_TRUE(m.Skip(5, Eol::CrLf).Ok());
  std::string_view line;
  Outcome o;
  ASSERT_TRUE(m.ReadLine(line, o));
  EXPECT_EQ(line, "two");
  EXPECT_FALSE(m.ReadLine(line, o));
  EXPECT_FALSE(m.Skip(11, Eol::CrLf).Ok());
}
