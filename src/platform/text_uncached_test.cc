// Reading past the page cache: the lines are those read through it, from the
// start or from wherever a skip goes on, also where the file system refuses
// the stage and the reading falls back to the cache.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/alignedbuffer.h"
#include "testutil.h"

using namespace platform;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

constexpr size_t kStage = 3 * kUncachedAlign;

// Lines of many lengths, some longer than a stage, so that line ends fall
// on and around its blocks; `starts` gets each line's offset.
std::string SomeLines(std::vector<size_t>& starts) {
  std::string s;
  for (int i = 0; i < 900; ++i) {
    starts.push_back(s.size());
    size_t len = static_cast<size_t>((i * 7919) % 300);
    if (i % 97 == 50) len = kStage + 17;
    s += std::string(len, static_cast<char>('a' + i % 26)) + (i % 5 == 0 ? "\r\n" : "\n");
  }
  return s;
}

// Every line from `skip` on (0: from the start), and the outcome at the end.
std::vector<std::string> ReadFrom(TextReader& r, uint64_t skip, uint64_t expect, Outcome& o) {
  r.Expect(expect);
  std::vector<std::string> lines;
  if (skip > 0 && !(o = r.Skip(skip, Eol::Lf)).Ok()) return lines;
  std::string_view line;
  while (r.ReadLine(line, o)) lines.emplace_back(line);
  return lines;
}

TEST(TextReaderUncached, ReadsWhatTheCacheGivesFromAnyStart) {
  TempDir dir;
  std::vector<size_t> starts;
  std::string text = SomeLines(starts);
  WriteFile(dir.File("in.log"), text);
  size_t inside_first = 0, past_blocks = 0;
  for (size_t s : starts) {
    if (s > 100 && s < kUncachedAlign && s % kUncachedAlign != 0 && !inside_first) inside_first = s;
    if (s > 5 * kStage && s % kUncachedAlign != 0 && !past_blocks) past_blocks = s;
  }
  ASSERT_NE(inside_first, 0u);
  ASSERT_NE(past_blocks, 0u);
  struct Case {
    const char* name;
    uint64_t skip;
    size_t misalign;  // bytes the stage is off its alignment
    uint64_t expect;
  } cases[] = {
      {"from the start", 0, 0, text.size()},
      {"a skip into the first block", inside_first, 0, text.size()},
      {"a skip past whole blocks", past_blocks, 0, text.size()},
      {"a stage the file system refuses", 0, 1, text.size()},
      {"a refused stage after a skip", past_blocks, 1, text.size()},
      {"the file longer than expected", 0, 0, text.size() - 1},
      {"the file shorter than expected", past_blocks, 0, text.size() + 1},
  };
  AlignedBuffer stage(kStage + kUncachedAlign);
  ASSERT_FALSE(stage.Empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextReader cached;
    ASSERT_TRUE(cached.Open(dir.File("in.log")).Ok());
    Outcome want_o;
    std::vector<std::string> want = ReadFrom(cached, c.skip, c.expect, want_o);
    File f;
    ASSERT_TRUE(f.Open(dir.File("in.log"), O_RDONLY).Ok());
    TextReader r;
    ASSERT_TRUE(r.Attach(f).Ok());
    r.ReadUncached(stage.Data() + c.misalign, kStage);
    Outcome o;
    std::vector<std::string> got = ReadFrom(r, c.skip, c.expect, o);
    // Where the read fails depends on the block sizes: only the code counts.
    if (want_o.Ok()) EXPECT_TRUE(got == want) << got.size() << " lines, not " << want.size();
    EXPECT_EQ(o.Code, want_o.Code);
    EXPECT_EQ(o.Code, c.expect == text.size() ? 0 : kReadError);
    r.Close();
  }
}

// The point of it: the file's pages stay out of the cache, where a file
// system reads past it at all.
TEST(TextReaderUncached, LeavesTheFilesPagesUncached) {
  TempDir dir;
  std::vector<size_t> starts;
  std::string text = SomeLines(starts);
  WriteFile(dir.File("in.log"), text);
  File f;
  ASSERT_TRUE(f.Open(dir.File("in.log"), O_RDONLY).Ok());
  File probe;
  if (!OpenUncached(f, probe).Ok())
    GTEST_SKIP() << "the temporary directory's file system does not read past the page cache";
  probe.Close();
  ASSERT_EQ(fdatasync(f.Fd()), 0);
  ASSERT_EQ(posix_fadvise(f.Fd(), 0, 0, POSIX_FADV_DONTNEED), 0);
  AlignedBuffer stage(kStage);
  TextReader r;
  ASSERT_TRUE(r.Attach(f).Ok());
  r.ReadUncached(stage.Data(), kStage);
  Outcome o;
  EXPECT_EQ(ReadFrom(r, 0, text.size(), o).size(), starts.size());
  EXPECT_TRUE(o.Ok());
  void* map = mmap(nullptr, text.size(), PROT_READ, MAP_SHARED, f.Fd(), 0);
  ASSERT_NE(map, MAP_FAILED);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t pages = (text.size() + page - 1) / page;
  std::vector<unsigned char> in(pages);
  ASSERT_EQ(mincore(map, text.size(), in.data()), 0);
  munmap(map, text.size());
  size_t cached = 0;
  for (unsigned char c : in) cached += c & 1;
  EXPECT_EQ(cached, 0u) << "of " << pages << " pages";
}

}  // namespace
