/*
 * Takes a private directory through creation and each reason for refusal, then checks the pattern
 * of work file names. The first test reuses one directory, changing its mode and owner step by
 * step, so the order of its steps matters.
 */
#include "platform/places.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

namespace {

// Made 0700 with its parents where asked; a place that is a link, not the
// user's or writable by others is refused, saying which.
TEST(PrivateDir, MadeAndChecked) {
  testutil::TempDir dir;
  std::string why;
  std::string deep = dir.File("home/.local/state/logsieve");
  // The parent "state" is missing too, hence path not found and not file not found.
  EXPECT_EQ(platform::MakePrivateDir(deep, false, why).Code, platform::kPathNotFound);
  ASSERT_TRUE(platform::MakePrivateDir(deep, true, why).Ok()) << why;
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(dir.File("home/.local").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(platform::MakePrivateDir(deep, false, why).Ok()) << "an existing one is taken";

  std::string link = dir.File("link");
  ASSERT_EQ(symlink(deep.c_str(), link.c_str()), 0);
  // The link's target passes the check, so the link alone causes the refusal.
  EXPECT_EQ(platform::MakePrivateDir(link, false, why).Code, platform::kAccessDenied);
  EXPECT_EQ(why, "a symbolic link");
  ASSERT_EQ(chmod(deep.c_str(), 0720), 0);
  EXPECT_EQ(platform::CheckPrivateDir(deep, why).Code, platform::kAccessDenied);
  EXPECT_EQ(why, "writable by other users");
  // Giving a directory away needs root, so other users skip this part. The mode goes back to 0700
  // first, leaving the owner as the only fault.
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(deep.c_str(), 0700), 0);
    ASSERT_EQ(chown(deep.c_str(), testutil::kNobody, testutil::kNobody), 0);
    EXPECT_EQ(platform::CheckPrivateDir(deep, why).Code, platform::kAccessDenied);
    EXPECT_EQ(why, "owned by another user");
  }
  testutil::WriteFile(dir.File("file"), "");
  EXPECT_EQ(platform::CheckPrivateDir(dir.File("file"), why).Code, platform::kAccessDenied);
  EXPECT_EQ(why, "not a directory");
}

TEST(LeftFiles, TheWorkFilesNaming) {
  EXPECT_TRUE(platform::IsUniqueWorkName("logsieveAb12Cd"));
  // "logsieveAb.2Cd", "Logsieveab12cd" and ".logsieveAb12C" have the right length of 14, so they
  // reach the prefix and character checks; the others fail on length.
  for (const char* n : {"logsieve", "logsieveAb12C", "logsieveAb12Cde", "logsieveAb.2Cd",
                        "Logsieveab12cd", ".logsieveAb12C", "logsieveAb12Cd.new"})
    EXPECT_FALSE(platform::IsUniqueWorkName(n)) << n;
}

}  // namespace
