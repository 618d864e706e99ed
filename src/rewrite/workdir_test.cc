/*
 * Checks how the directory for the work file is picked and when the work file belongs next to the
 * log instead. The string rules run on literal paths, so those directories need not exist; one
 * test uses real descriptors, because whether a place is in memory depends on its file system.
 */
#include "rewrite/workdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/vfs.h>

#include "platform/fsinfo.h"
#include "testutil.h"

using namespace rewrite;

TEST(WorkDir, TempThenTmpdirThenTheCurrentDirectory) {
  struct Case {
    const char *temp, *tmpdir, *cwd, *want;
  };
  // An empty string counts as unset and passes the choice on. The root stays "/", without a second
  // separator.
  const Case cases[] = {
      {"/var/tmp", "/tmp", "/home/fido", "/var/tmp/"},
      {"/var/tmp/", "/tmp", "/home/fido", "/var/tmp/"},
      {"", "/tmp", "/home/fido", "/tmp/"},
      {"", "/tmp/", "/home/fido", "/tmp/"},
      {"", "", "/home/fido", "/home/fido/"},
      {"", "", "/", "/"},
      // Made absolute against the current directory and cleaned by the text.
      {"tmp", "/tmp", "/home/fido", "/home/fido/tmp/"},
      {"", "../spool", "/home/fido", "/home/spool/"},
      {"/var//tmp", "", "/home/fido", "/var/tmp/"},
      {"/var/./tmp", "", "/home/fido", "/var/tmp/"},
      {"/var/x/../tmp", "", "/home/fido", "/var/tmp/"},
      {"", "", "/home//fido/.", "/home/fido/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultWorkDir(c.temp, c.tmpdir, c.cwd), c.want) << c.temp << "|" << c.tmpdir;
}

TEST(WorkDir, BesideTheLogOnlyWhenTheWorkFileAloneIsInMemory) {
  // The arguments are the work file's place, then the log's: with both in memory, moving beside
  // the log would gain nothing.
  EXPECT_TRUE(WorkBesideLog(true, false));
  EXPECT_FALSE(WorkBesideLog(true, true));
  EXPECT_FALSE(WorkBesideLog(false, false));
  EXPECT_FALSE(WorkBesideLog(false, true));
}

TEST(WorkDir, LogDirOf) {
  EXPECT_EQ(LogDirOf("/var/log/fido/bink.log"), "/var/log/fido/");
  EXPECT_EQ(LogDirOf("/bink.log"), "/");
  EXPECT_EQ(LogDirOf("bink.log"), "./");
}

TEST(WorkDir, CheckWorkPlaceOnRealFileSystems) {
  testutil::TempDir disk;
  platform::File log;
  testutil::WriteFile(disk.File("bink.log"), "x\r\n");
  ASSERT_TRUE(log.Open(disk.File("bink.log"), O_RDONLY).Ok());
  bool log_volatile = false;
  ASSERT_TRUE(platform::IsVolatileFs(log.Fd(), log_volatile).Ok());
  platform::File shm;
  bool shm_volatile = false;
  // The order matters: the descriptor is asked about only once the open succeeded. An unsuitable
  // machine skips the test.
  if (!shm.Open("/dev/shm", O_RDONLY | O_DIRECTORY).Ok() ||
      !platform::IsVolatileFs(shm.Fd(), shm_volatile).Ok() || !shm_volatile || log_volatile)
    GTEST_SKIP() << "needs /dev/shm on tmpfs and a temporary directory on disk";
  bool beside = false;
  ASSERT_TRUE(CheckWorkPlace(shm.Fd(), log.Fd(), beside).Ok());
  EXPECT_TRUE(beside);
  // The log's descriptor doubles as a work place on disk. `beside` is still true here, so the call
  // must reset it.
  ASSERT_TRUE(CheckWorkPlace(log.Fd(), log.Fd(), beside).Ok());
  EXPECT_FALSE(beside);
  ASSERT_TRUE(CheckWorkPlace(shm.Fd(), shm.Fd(), beside).Ok());
  EXPECT_FALSE(beside);
  EXPECT_FALSE(CheckWorkPlace(-1, log.Fd(), beside).Ok());
}

namespace {

// Searching back from position 0 makes this a prefix test. A fixed rule keeps the results
// independent of the user running the tests.
bool DeniedBelowLocked(const std::string& dir) { return dir.rfind("/locked", 0) == 0; }

}  // namespace

// TEMP, TMPDIR, the journal's place, the current directory: the first one
// set and not denied to the run's user; never "/".
TEST(WorkDir, ChoosesThePlaceTheRunMayUse) {
  struct Case {
    const char* Temp;
    const char* Tmpdir;
    const char* Journal;
    const char* Cwd;
    const char* Want;
  };
  // When every candidate is denied or is the root, the first one set comes back anyway:
  // "/locked/t" with current directory "/" gives "/locked/t/". Only with nothing set is the result
  // empty, which MakeUniqueName reports as access denied. "/missing" is taken because being absent
  // is not being denied.
  for (const Case& c : {
           Case{"/t", "/u", "/j/", "/c", "/t/"},
           Case{"/locked/t", "/u", "/j/", "/c", "/u/"},
           Case{"/locked/t", "", "/j/", "/c", "/j/"},
           Case{"", "", "/j/", "/c", "/j/"},
           Case{"", "", "", "/c", "/c/"},
           Case{"", "", "", "/", ""},
           Case{"/locked/t", "", "", "/", "/locked/t/"},
           Case{"/locked/t", "", "", "/locked/c", "/locked/t/"},
           Case{"/missing", "", "/j/", "/c", "/missing/"},
       }) {
    EXPECT_EQ(rewrite::ChooseWorkDir(c.Temp, c.Tmpdir, c.Journal, c.Cwd, DeniedBelowLocked), c.Want)
        << c.Temp << "|" << c.Tmpdir << "|" << c.Journal << "|" << c.Cwd;
  }
}
