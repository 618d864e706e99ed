#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "allocfail.h"
#include "testutil.h"

using namespace platform;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

constexpr size_t kBuf = TextReader::kBufferSize;
constexpr size_t kWBuf = TextWriter::kBufferSize;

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

TEST(TextWriter, LinesEndAsGiven) {
  TempDir dir;
  std::string path = dir.File("out.log");
  TextWriter w;
  ASSERT_TRUE(w.Open(path).Ok());
  EXPECT_TRUE(w.IsOpen());
  EXPECT_TRUE(w.WriteLine("one", "\r\n").Ok());
  EXPECT_TRUE(w.WriteLine("", "\n").Ok());
  EXPECT_TRUE(w.WriteLine("two", "\n").Ok());
  EXPECT_TRUE(w.Close().Ok());
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(ReadFile(path), "one\r\n\ntwo\n");
}

TEST(TextWriter, MemorySink) {
  std::string sink = "kept:";
  TextWriter w;
  w.OpenMemory(&sink);
  EXPECT_TRUE(w.WriteLine("a", "\r\n").Ok());
  EXPECT_TRUE(w.WriteLine("b", "\n").Ok());
  EXPECT_TRUE(w.Flush().Ok());
  EXPECT_EQ(sink, "kept:a\r\nb\n");
  EXPECT_TRUE(w.WriteLine("c", "\n").Ok());
  w.Discard();  // the buffered line is dropped
  EXPECT_EQ(sink, "kept:a\r\nb\n");
}

// A line longer than the buffer's room goes out whole and in order; a
// writer never opened refuses lines instead of writing through no buffer.
TEST(TextWriter, LineLongerThanTheBufferAndNoBuffer) {
  std::string sink;
  TextWriter w;
  w.OpenMemory(&sink);
  const std::string big(3 * TextWriter::kBufferSize + 5, 'x');
  EXPECT_TRUE(w.WriteLine("first", "\n").Ok());
  EXPECT_TRUE(w.WriteLine(big, "\r\n").Ok());
  EXPECT_TRUE(w.WriteLine("last", "\n").Ok());
  EXPECT_TRUE(w.Flush().Ok());
  EXPECT_EQ(sink, "first\n" + big + "\r\nlast\n");
  TextWriter never;
  EXPECT_EQ(never.WriteLine("a", "\n").Code, 6);
  EXPECT_EQ(never.WritePart("a").Code, 6);
}

TEST(TextWriter, ExistingFileEmptied) {
  TempDir dir;
  std::string path = dir.File("out.log");
  WriteFile(path, "old content\r\nmore old content\r\n");
  TextWriter w;
  ASSERT_TRUE(w.Open(path).Ok());
  EXPECT_EQ(ReadFile(path), "");  // emptied by the open itself
  EXPECT_TRUE(w.WriteLine("new", "\n").Ok());
  EXPECT_TRUE(w.Close().Ok());
  EXPECT_EQ(ReadFile(path), "new\n");
}

TEST(TextWriter, DiscardWritesNothingBuffered) {
  TempDir dir;
  std::string path = dir.File("out.log");
  TextWriter w;
  ASSERT_TRUE(w.Open(path).Ok());
  EXPECT_TRUE(w.WriteLine("buffered", "\n").Ok());
  w.Discard();
  EXPECT_FALSE(w.IsOpen());
  EXPECT_EQ(ReadFile(path), "");
}

// What reaches the file is always whole lines, and the buffer does not grow
// without bound.
TEST(TextWriter, FlushesOnlyAtLineEnds) {
  TempDir dir;
  std::string path = dir.File("out.log");
  TextWriter w;
  ASSERT_TRUE(w.Open(path).Ok());
  std::vector<size_t> ends = {0};  // sizes of the whole-line prefixes
  std::string all;
  for (int i = 0; i < 300; ++i) {
    size_t len = static_cast<size_t>((i * 4099) % 1500);
    if (i == 100) len = 3 * kWBuf;  // longer than the buffer on its own
    std::string line(len, static_cast<char>('A' + i % 26));
    ASSERT_TRUE(w.WriteLine(line, "\r\n").Ok());
    all += line + "\r\n";
    ends.push_back(all.size());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    size_t now = static_cast<size_t>(st.st_size);
    bool at_boundary = std::find(ends.begin(), ends.end(), now) != ends.end();
    ASSERT_TRUE(at_boundary) << "line " << i << ": file holds " << now << " bytes";
    ASSERT_LT(all.size() - now, 2 * kWBuf + len + 2) << "line " << i;
  }
  EXPECT_TRUE(w.Close().Ok());
  EXPECT_EQ(ReadFile(path), all);
}

// Lines another program appends meanwhile land between ours.
TEST(TextWriter, AppendsAtTheEnd) {
  TempDir dir;
  std::string path = dir.File("out.log");
  TextWriter w;
  ASSERT_TRUE(w.Open(path).Ok());
  std::string big(kWBuf, 'x');
  ASSERT_TRUE(w.WriteLine(big, "\n").Ok());
  ASSERT_EQ(ReadFile(path), big + "\n");
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "other\n", 6), 6);
  close(fd);
  ASSERT_TRUE(w.WriteLine("mine", "\n").Ok());
  ASSERT_TRUE(w.Close().Ok());
  EXPECT_EQ(ReadFile(path), big + "\nother\nmine\n");
}

TEST(TextWriter, OpenRefusals) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.File("readfifo").c_str(), 0600), 0);
  // A FIFO with a reader opens at once; it is still no log.
  int reader = open(dir.File("readfifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case { std::string path; int16_t code; } cases[] = {
      {dir.File("sub"), 5},
      {dir.File("fifo"), 5},
      {dir.File("readfifo"), 5},
      {dir.File("nodir/x.log"), 3},
  };
  alarm(30);  // a blocking open ends the test instead of hanging it
  for (const Case& c : cases) {
    TextWriter w;
    Outcome o = w.Open(c.path);
    EXPECT_EQ(o.Code, c.code) << c.path;
    EXPECT_FALSE(w.IsOpen()) << c.path;
  }
  alarm(0);
  close(reader);
  EXPECT_FALSE(testutil::Exists(dir.File("nodir")));
}

}  // namespace

namespace {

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
TEST(TextReader, ExpectedLengthIsChecked) {
  struct Case {
    const char* name;
    uint64_t expect;
    bool ok;
  } cases[] = {{"exact", 14, true},
               {"the file shorter than expected", 20, false},
               {"the file longer than expected", 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.File("f"), "one\ntwo\nthree\n");
    File f;
    ASSERT_TRUE(f.Open(dir.File("f"), O_RDONLY).Ok());
    TextReader r;
    ASSERT_TRUE(r.Attach(f).Ok());
    r.Expect(c.expect);
    std::string_view line;
    Outcome o;
    int lines = 0;
    while (r.ReadLine(line, o)) ++lines;
    EXPECT_EQ(o.Code, c.ok ? 0 : 100);
    if (c.ok) {
      EXPECT_EQ(lines, 3);
    }
  }
}

// Parts of a line written apart: a flush inside a long line continues it,
// and another program's bytes landing between two parts are a write fault.
TEST(TextWriter, PartsOfALongLine) {
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "another program wrote between two parts" : "alone");
    TempDir dir;
    std::string path = dir.File("log");
    WriteFile(path, "");
    File f;
    ASSERT_TRUE(f.Open(path, O_RDWR | O_APPEND).Ok());
    TextWriter w;
    ASSERT_TRUE(w.Attach(f).Ok());
    std::string part(TextWriter::kBufferSize, 'p');
    ASSERT_TRUE(w.WritePart(part).Ok());  // a full buffer: written now
    if (foreign) {
      int other = open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(write(other, "X\n", 2), 2);
      close(other);
    }
    ASSERT_TRUE(w.WritePart("end").Ok());
    ASSERT_TRUE(w.WriteLine("", "\n").Ok());
    Outcome o = w.Flush();
    EXPECT_EQ(o.Code, foreign ? kWriteFault : 0);
    EXPECT_EQ(w.BytesWritten(), part.size() + 4);
    if (!foreign) {
      EXPECT_TRUE(ReadFile(path) == part + "end\n");
    }
    ASSERT_TRUE(f.IsOpen());  // the writer's Close leaves the caller's file open
    w.Close();
    EXPECT_TRUE(f.IsOpen());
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
