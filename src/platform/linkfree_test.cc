#include "platform/linkfree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// The work file recorded before a reboot: its device number may differ
// afterwards (a loop device, a disk found in another order), its file
// system's id, inode and birth time do not.
TEST(IsTheFile, SameFileAcrossADeviceNumberChange) {
  testutil::TempDir dir;
  const std::string name = dir.File("work");
  testutil::WriteFile(name, "copy\n");
  platform::File f;
  ASSERT_TRUE(f.Open(name, O_RDONLY).Ok());
  platform::FileIdentity id;
  ASSERT_TRUE(platform::IdentityOf(f.Fd(), id).Ok());
  EXPECT_TRUE(platform::IsTheFile(f, geteuid(), id));
  platform::FileIdentity moved = id;
  moved.Dev += 1;
  EXPECT_EQ(platform::IsTheFile(f, geteuid(), moved), id.Fsid != 0);
  platform::FileIdentity other = id;
  other.Ino += 1;
  EXPECT_FALSE(platform::IsTheFile(f, geteuid(), other));
  if (id.HasBirth) {
    platform::FileIdentity reborn = id;
    reborn.BirthNsec ^= 1;
    EXPECT_FALSE(platform::IsTheFile(f, geteuid(), reborn));
  }
  EXPECT_FALSE(platform::IsTheFile(f, geteuid() + 1, id));
}

}  // namespace
