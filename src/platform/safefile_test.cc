#include "platform/safefile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "forkutil.h"
#include "platform/lock.h"
#include "testutil.h"

using namespace platform;
using forkutil::AsNobody;
using forkutil::Holder;
using forkutil::InChild;
using forkutil::IsRoot;
using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using testutil::kNobody;

// The -t file as the run opens it: its road walked, then the file opened
// in the road's directory.
Outcome OpenNamed(const std::string& path, uid_t owner, File& f, WorkOrigin& origin) {
  Road road;
  origin = WorkOrigin::None;
  Outcome o = TraceRoad(path, road, Links::Guarded, geteuid());
  if (!road.Dir.IsOpen()) return o;
  return OpenNamedWork(road, owner, f, origin);
}

std::string TryLockIn(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return "cannot open";
  return flock(fd, LOCK_EX | LOCK_NB) == 0 ? "a second lock" : "";
}

TEST(OpenNamedWork, CreatesLockedPrivateFile) {
  TempDir dir;
  std::string path = dir.File("sieve.tmp");
  File f;
  WorkOrigin origin;
  ASSERT_TRUE(OpenNamed(path, geteuid(), f, origin).Ok());
  EXPECT_EQ(origin, WorkOrigin::Created);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fcntl(f.Fd(), F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(write(f.Fd(), "ab", 2), 2);
  EXPECT_EQ(ReadFile(path), "ab");
  EXPECT_EQ(InChild([&] { return TryLockIn(path); }), "");
  // A second run naming the same file meets the lock (or, here, the bytes).
  File g;
  WorkOrigin second;
  EXPECT_FALSE(OpenNamed(path, geteuid(), g, second).Ok());
  EXPECT_EQ(second, WorkOrigin::None);
  EXPECT_FALSE(g.IsOpen());
}

TEST(OpenNamedWork, ReusesEmptyOwnedFile) {
  TempDir dir;
  std::string path = dir.File("sieve.tmp");
  WriteFile(path, "");
  File f;
  WorkOrigin origin;
  ASSERT_TRUE(OpenNamed(path, geteuid(), f, origin).Ok());
  EXPECT_EQ(origin, WorkOrigin::Reused);
  EXPECT_EQ(fcntl(f.Fd(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR);
  EXPECT_EQ(InChild([&] { return TryLockIn(path); }), "");
}

// Two runs with the same -t file: the second finds it locked and keeps off.
TEST(OpenNamedWork, LockedByAnotherRun) {
  TempDir dir;
  std::string path = dir.File("sieve.tmp");
  WriteFile(path, "");
  Holder other([&] {
    File f;
    WorkOrigin o;
    bool ok = OpenNamed(path, geteuid(), f, o).Ok();
    // The lock is the open file's: a second descriptor keeps it until exit.
    int keep = dup(f.Fd());
    return ok && keep >= 0;
  });
  ASSERT_TRUE(other.Held());
  File f;
  WorkOrigin origin;
  Outcome o = OpenNamed(path, geteuid(), f, origin);
  EXPECT_EQ(o.Code, kLockViolation);
  EXPECT_EQ(origin, WorkOrigin::None);
  EXPECT_FALSE(f.IsOpen());
  other.Release();
  EXPECT_TRUE(OpenNamed(path, geteuid(), f, origin).Ok());
}

// Everything but an empty regular file of one's own is refused, and left
// exactly as it was.
TEST(OpenNamedWork, Refusals) {
  TempDir dir;
  WriteFile(dir.File("victim"), "victim's\n");
  WriteFile(dir.File("notes"), "a user's notes\n");
  WriteFile(dir.File("empty"), "");
  ASSERT_EQ(link(dir.File("empty").c_str(), dir.File("linked").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("tovictim").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("absent").c_str(), dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("empty").c_str(), dir.File("toempty").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  struct Case { const char* name; uid_t owner; int16_t code; } cases[] = {
      {"notes", geteuid(), 5},     // not empty: someone's data
      {"tovictim", geteuid(), 5},  // a link, to a file
      {"dangling", geteuid(), 5},  // a link, to nothing yet
      {"toempty", geteuid(), 5},   // a link, even to a usable file
      {"linked", geteuid(), 5},    // a second name
      {"sub", geteuid(), 5},
      {"fifo", geteuid(), 5},      // must not wait for a writer
      {"empty", geteuid() + 1, 5},  // another user's
      {"nodir/x.tmp", geteuid(), 3},
  };
  alarm(30);  // a blocking open ends the test instead of hanging it
  for (const Case& c : cases) {
    File f;
    WorkOrigin origin = WorkOrigin::Created;
    Outcome o = OpenNamed(dir.File(c.name), c.owner, f, origin);
    EXPECT_EQ(o.Code, c.code) << c.name;
    EXPECT_EQ(origin, WorkOrigin::None) << c.name;
    EXPECT_FALSE(f.IsOpen()) << c.name;
  }
  alarm(0);
  EXPECT_EQ(ReadFile(dir.File("victim")), "victim's\n");
  EXPECT_EQ(ReadFile(dir.File("notes")), "a user's notes\n");
  EXPECT_FALSE(Exists(dir.File("absent")));
  EXPECT_FALSE(Exists(dir.File("nodir")));
}

// As root, -t in a directory the mailer's account can write: the link it
// plants there to root's files is neither followed nor created through.
TEST(OpenNamedWork, LinkPlantedByTheMailer) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: the attack is on a run as root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("spool").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("spool").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(dir.File("ssh").c_str(), 0700), 0);
  WriteFile(dir.File("ssh/known"), "root's\n");
  for (const char* target : {"ssh/authorized_keys", "ssh/known"}) {
    SCOPED_TRACE(target);
    unlink(dir.File("spool/sieve.tmp").c_str());
    ASSERT_EQ(AsNobody({"/bin/ln", "-s", dir.File(target), dir.File("spool/sieve.tmp")}).Exit, 0);
    File f;
    WorkOrigin origin;
    EXPECT_EQ(OpenNamed(dir.File("spool/sieve.tmp"), 0, f, origin).Code, 5);
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_FALSE(Exists(dir.File("ssh/authorized_keys")));
  EXPECT_EQ(ReadFile(dir.File("ssh/known")), "root's\n");
  // An empty file the mailer made is the mailer's, not root's to use.
  unlink(dir.File("spool/sieve.tmp").c_str());
  ASSERT_EQ(AsNobody({"/usr/bin/touch", dir.File("spool/sieve.tmp")}).Exit, 0);
  File f;
  WorkOrigin origin;
  EXPECT_EQ(OpenNamed(dir.File("spool/sieve.tmp"), 0, f, origin).Code, 5);
  EXPECT_TRUE(OpenNamed(dir.File("spool/sieve.tmp"), kNobody, f, origin).Ok());
}

TEST(PathNames, FollowsTheFile) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  ASSERT_EQ(symlink(path.c_str(), dir.File("link").c_str()), 0);
  File f;
  ASSERT_TRUE(f.Open(path, O_RDWR).Ok());
  uint64_t dev = 0, ino = 0;
  ASSERT_TRUE(f.Identity(dev, ino));
  auto names = [&](const std::string& p) { return PathNames(p, dev, ino); };
  EXPECT_TRUE(names(path));
  EXPECT_TRUE(names(dir.File("link")));
  // Rotated: the name is gone.
  ASSERT_EQ(rename(path.c_str(), dir.File("x.log.1").c_str()), 0);
  EXPECT_FALSE(names(path));
  EXPECT_FALSE(names(dir.File("link")));
  EXPECT_TRUE(names(dir.File("x.log.1")));
  // Rotated and a new log started under the old name.
  WriteFile(path, "new\n");
  EXPECT_FALSE(names(path));
  // Replaced by a rename over it, and put back.
  WriteFile(dir.File("other"), "o\n");
  ASSERT_EQ(rename(dir.File("x.log.1").c_str(), path.c_str()), 0);
  EXPECT_TRUE(names(path));
  ASSERT_EQ(rename(dir.File("other").c_str(), path.c_str()), 0);
  EXPECT_FALSE(names(path));
}

}  // namespace
