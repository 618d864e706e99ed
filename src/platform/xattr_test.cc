/*
 * Runs the attribute calls against a real file in a temporary directory, then against a descriptor
 * that is not open. The first test takes one attribute through absent, set, replaced, too long and
 * removed, each step starting from the state the last one left. The second checks that a failed
 * system call comes back in the Outcome with its errno.
 */
#include "platform/xattr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "testutil.h"

using namespace platform;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

constexpr char kName[] = "user.logsieve.test";

// The test directory's file system keeps user attributes (ext4, xfs,
// btrfs, tmpfs): the run's mark depends on them there.
TEST(Xattr, SetReadReplaceRemove) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  int fd = open(dir.File("f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Both start as the opposite of what is expected, so a call that left them untouched would fail
  // the checks below.
  std::string v = "stale";
  bool present = true;
  ASSERT_TRUE(GetAttribute(fd, kName, 64, v, present).Ok());
  EXPECT_FALSE(present);
  EXPECT_EQ(v, "");

  ASSERT_TRUE(SetAttribute(fd, kName, "/a/.b.logsieve").Ok());
  ASSERT_TRUE(GetAttribute(fd, kName, 64, v, present).Ok());
  EXPECT_TRUE(present);
  EXPECT_EQ(v, "/a/.b.logsieve");
  // Shorter than the value it replaces, so a tail left over from the old one would show.
  ASSERT_TRUE(SetAttribute(fd, kName, "/c").Ok());
  ASSERT_TRUE(GetAttribute(fd, kName, 64, v, present).Ok());
  EXPECT_EQ(v, "/c");

  // Longer than asked for: there, but no value to use.
  ASSERT_TRUE(SetAttribute(fd, kName, std::string(65, 'x')).Ok());
  ASSERT_TRUE(GetAttribute(fd, kName, 64, v, present).Ok());
  EXPECT_TRUE(present);
  EXPECT_EQ(v, "");
  // The limit is inclusive: 65 bytes come back empty for a max of 64 and whole for a max of 65.
  ASSERT_TRUE(GetAttribute(fd, kName, 65, v, present).Ok());
  EXPECT_EQ(v, std::string(65, 'x'));

  EXPECT_TRUE(RemoveAttribute(fd, kName).Ok());
  EXPECT_TRUE(RemoveAttribute(fd, kName).Ok()) << "already gone is no failure";
  ASSERT_TRUE(GetAttribute(fd, kName, 64, v, present).Ok());
  EXPECT_FALSE(present);
  close(fd);
}

TEST(Xattr, FailuresAreOutcomes) {
  std::string v;
  bool present = true;
  Outcome o = GetAttribute(-1, kName, 64, v, present);
  EXPECT_EQ(o.Code, 6);
  EXPECT_EQ(o.Sys, EBADF);
  EXPECT_FALSE(present);
  EXPECT_EQ(SetAttribute(-1, kName, "x").Sys, EBADF);
  EXPECT_EQ(RemoveAttribute(-1, kName).Sys, EBADF);
}

}  // namespace
