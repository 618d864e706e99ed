#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/crc32c.h"
#include "platform/text_testutil.h"
#include "testutil.h"

using namespace platform;
using texttest::kBuf;
using texttest::kWBuf;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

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

// Over the file from its start, behind a reader of the same file: what
// lies after the writes stays, a flush that would pass what the reader has
// read writes nothing and is a write fault, and the check value is of the
// bytes written.
TEST(TextWriter, WritesInPlaceBehindItsReader) {
  TempDir dir;
  std::string path = dir.File("log");
  WriteFile(path, "old line one\nold line two\nappended\n");
  File f;
  ASSERT_TRUE(f.Open(path, O_RDWR).Ok());
  TextReader in;
  ASSERT_TRUE(in.Attach(f).Ok());
  in.Until(26);
  std::string_view line;
  Outcome o;
  ASSERT_TRUE(in.ReadLine(line, o));
  TextWriter w;
  ASSERT_TRUE(w.AttachOver(f, in).Ok());
  EXPECT_TRUE(w.WriteLine("kept", "\n").Ok());
  EXPECT_TRUE(w.Flush().Ok());
  EXPECT_TRUE(w.WriteLine("two", "\n").Ok());
  EXPECT_TRUE(w.Close().Ok());
  EXPECT_EQ(ReadFile(path), "kept\ntwo\none\nold line two\nappended\n");
  EXPECT_EQ(w.BytesWritten(), 9u);
  EXPECT_EQ(w.Crc(), Crc32c(0, "kept\ntwo\n", 9));
  ASSERT_NE(w.Written(), nullptr);
  EXPECT_EQ(*w.Written(), (Ranges{{0, 9}}));

  ASSERT_TRUE(w.AttachOver(f, in).Ok());
  EXPECT_TRUE(w.WriteLine(std::string(20, 'a'), "\n").Ok());
  EXPECT_TRUE(w.Flush().Ok());
  EXPECT_TRUE(w.WriteLine("bbbbb", "\n").Ok());
  EXPECT_EQ(w.Flush().Code, kWriteFault);
  w.Discard();
  EXPECT_EQ(ReadFile(path), std::string(20, 'a') + "\n two\nappended\n");

  // Cut by another program under the reader: nothing more is written.
  ASSERT_TRUE(w.AttachOver(f, in).Ok());
  ASSERT_EQ(truncate(path.c_str(), 5), 0);
  EXPECT_TRUE(w.WriteLine("x", "\n").Ok());
  EXPECT_EQ(w.Flush().Code, kReadError);
  EXPECT_EQ(ReadFile(path), std::string(5, 'a'));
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
