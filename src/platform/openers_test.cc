/*
 * Checks the text parsers and the flag test with fixed tables, then runs FindOpeners on the live
 * /proc, once against a child process and once against the test itself. The searched files are
 * made in a temporary directory and named by the device and inode that stat gives.
 */
#include "platform/openers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "forkutil.h"
#include "testutil.h"

using namespace platform;

namespace {

TEST(Openers, FlagsFromFdinfo) {
  struct Case {
    const char* Text;
    std::optional<int> Flags;
  };
  // The third row has a space for the tab and no newline. Malformed or missing values must give
  // none and not 0, which would read as a plain O_RDONLY.
  const Case cases[] = {
      {"pos:\t0\nflags:\t0100002\nmnt_id:\t29\nino:\t1234\n", 0100002},
      {"pos:\t512\nflags:\t02102001\nmnt_id:\t29\n", 02102001},
      {"flags: 01", 01},
      {"pos:\t0\nmnt_id:\t29\n", std::nullopt},
      {"flags:\t09\n", std::nullopt},
      {"flags:\t\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FdinfoFlags(c.Text), c.Flags) << c.Text;
}

TEST(Openers, ProgramFromComm) {
  EXPECT_EQ(CommName("binkd\n"), "binkd");
  EXPECT_EQ(CommName("hpt"), "hpt");
  EXPECT_EQ(CommName(""), "");
}

TEST(Openers, OwnOffsetWriters) {
  struct Case {
    int Flags;
    bool Own;
  };
  // O_APPEND matters only with write access, and unrelated bits such as O_CLOEXEC must not change
  // the answer.
  const Case cases[] = {
      {O_RDONLY, false},           {O_WRONLY, true},
      {O_RDWR, true},              {O_WRONLY | O_APPEND, false},
      {O_RDWR | O_APPEND, false},  {O_RDWR | O_CLOEXEC | O_LARGEFILE, true},
      {O_RDONLY | O_APPEND, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WritesAtOwnOffset(c.Flags), c.Own) << std::oct << c.Flags;
}

// Another process holding the file, read-write without append mode, is
// found with its pid, its flags and its program; a file nobody holds has none.
TEST(Openers, FindsAnotherProcessHoldingTheFile) {
  testutil::TempDir dir;
  // Both files get the same content, so only their identity can tell them apart.
  std::string held = dir.File("held"), free = dir.File("free");
  testutil::WriteFile(held, "a line\n");
  testutil::WriteFile(free, "a line\n");
  struct stat st, fst;
  ASSERT_EQ(stat(held.c_str(), &st), 0);
  ASSERT_EQ(stat(free.c_str(), &fst), 0);
  // The descriptor is left open on purpose: it is what the search has to find.
  forkutil::Holder child([&] { return open(held.c_str(), O_RDWR) >= 0; });
  ASSERT_TRUE(child.Held());
  std::vector<Opener> found = FindOpeners(st.st_dev, st.st_ino);
  // An assertion, because found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Pid, child.Pid());
  EXPECT_TRUE(WritesAtOwnOffset(found[0].Flags));
  // Read before the release, while the child's /proc entry still exists.
  std::string comm = testutil::ReadFile("/proc/" + std::to_string(child.Pid()) + "/comm");
  EXPECT_EQ(found[0].Program, CommName(comm));
  EXPECT_FALSE(found[0].Program.empty());
  EXPECT_TRUE(FindOpeners(fst.st_dev, fst.st_ino).empty());
  child.Release();
  EXPECT_TRUE(FindOpeners(st.st_dev, st.st_ino).empty());
}

// The caller's own descriptors are its own business.
TEST(Openers, LeavesOutTheCallerItself) {
  testutil::TempDir dir;
  std::string path = dir.File("mine");
  testutil::WriteFile(path, "a line\n");
  // Open for writing without append, so it would be listed if the caller's pid were not skipped.
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(FindOpeners(st.st_dev, st.st_ino).empty());
  close(fd);
}

}  // namespace
