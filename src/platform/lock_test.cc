#include "platform/lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "forkutil.h"
#include "platform/system.h"
#include "testutil.h"

using namespace platform;
using forkutil::Holder;
using forkutil::InChild;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

File OpenRw(const std::string& path) {
  File f;
  EXPECT_TRUE(f.Open(path, O_RDWR).Ok()) << path;
  return f;
}

bool FlockIn(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool RecordLockIn(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
}

TEST(FlockUnsupported, Table) {
  struct Case { int err; bool unsupported; } cases[] = {
      {EOPNOTSUPP, true}, {ENOLCK, true}, {EINVAL, true},
      {EWOULDBLOCK, false}, {EBADF, false}, {EINTR, false}, {EIO, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FlockUnsupported(c.err), c.unsupported) << c.err;
}

TEST(LockForRun, SecondHolderIsRefused) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  {
    Holder other([&] { return FlockIn(path); });
    ASSERT_TRUE(other.Held());
    File f = OpenRw(path);
    Outcome o = LockForRun(f);
    EXPECT_EQ(o.Code, kLockViolation);
    other.Release();
    EXPECT_TRUE(LockForRun(f).Ok());
  }
  // Held now by this process: another is refused.
  File f = OpenRw(path);
  ASSERT_TRUE(LockForRun(f).Ok());
  EXPECT_EQ(InChild([&] { return FlockIn(path) ? "a second lock" : ""; }), "");
}

TEST(LockRecord, SecondHolderIsRefused) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  Holder other([&] { return RecordLockIn(path); });
  ASSERT_TRUE(other.Held());
  File f = OpenRw(path);
  EXPECT_EQ(LockRecord(f).Code, kLockViolation);
  other.Release();
  EXPECT_TRUE(LockRecord(f).Ok());
  EXPECT_EQ(InChild([&] { return RecordLockIn(path) ? "a second lock" : ""; }), "");
}

// A record lock needs a descriptor open for writing; a read-only one is
// what made every run on NFS fail with 6.
TEST(LockRecord, NeedsWriteAccess) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  File f;
  ASSERT_TRUE(f.Open(path, O_RDONLY).Ok());
  EXPECT_EQ(LockRecord(f).Code, 6);
}

int g_flock_errno = 0;
int g_flock_calls = 0;
int RefusingFlock(int, int) {
  ++g_flock_calls;
  errno = g_flock_errno;
  return -1;
}

// Where flock is refused as unsupported, the record lock serves: it is held
// against another process and refused while another holds one.
TEST(LockForRun, RecordLockWhereFlockIsUnsupported) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
    SCOPED_TRACE(err);
    g_flock_errno = err;
    g_flock_calls = 0;
    {
      Holder other([&] { return RecordLockIn(path); });
      ASSERT_TRUE(other.Held());
      File f = OpenRw(path);
      EXPECT_EQ(LockForRun(f, RefusingFlock).Code, kLockViolation);
    }
    File f = OpenRw(path);
    ASSERT_TRUE(LockForRun(f, RefusingFlock).Ok());
    EXPECT_EQ(g_flock_calls, 2);
    EXPECT_EQ(InChild([&] { return RecordLockIn(path) ? "a second lock" : ""; }), "");
  }
  // Other refusals are not "unsupported": they are reported, no record lock.
  struct Case { int err; int16_t code; } cases[] = {{EWOULDBLOCK, kLockViolation}, {EBADF, 6}};
  for (const Case& c : cases) {
    g_flock_errno = c.err;
    File f = OpenRw(path);
    EXPECT_EQ(LockForRun(f, RefusingFlock).Code, c.code) << c.err;
    EXPECT_EQ(InChild([&] { return RecordLockIn(path) ? "" : "a record lock taken"; }), "")
        << c.err;
  }
}

bool SigioBlocked() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGIO) == 1;
}

// An open by another process waits on the lease: the kernel has sent SIGIO,
// which the held lease keeps pending.
bool SigioPending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGIO) == 1;
}

TEST(WriteLease, HadOnlyByTheOneOpener) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  File f = OpenRw(path);
  {
    // Another process holding the file open: no lease, nothing blocked.
    Holder other([&] { return open(path.c_str(), O_RDONLY) >= 0; });
    ASSERT_TRUE(other.Held());
    WriteLease lease;
    EXPECT_FALSE(lease.Take(f));
    EXPECT_FALSE(lease.Held());
    EXPECT_FALSE(SigioBlocked());
  }
  {
    // A second descriptor of this process counts as another opener too.
    File second = OpenRw(path);
    WriteLease lease;
    EXPECT_FALSE(lease.Take(f));
  }
  WriteLease lease;
  ASSERT_TRUE(lease.Take(f));
  EXPECT_TRUE(lease.Held());
  EXPECT_FALSE(SigioPending());
  EXPECT_EQ(fcntl(f.Fd(), F_GETLEASE), F_WRLCK);
  lease.Release();
  EXPECT_EQ(fcntl(f.Fd(), F_GETLEASE), F_UNLCK);
  EXPECT_FALSE(SigioBlocked());
}

// A writer that opens the log per line waits in its open while the lease is
// held, the run is told by a pending SIGIO (which must not end it), and the
// writer's open completes once the lease is released.
TEST(WriteLease, OpenWaitsUntilRelease) {
  TempDir dir;
  std::string path = dir.File("x.log");
  WriteFile(path, "x\n");
  File f = OpenRw(path);
  WriteLease lease;
  ASSERT_TRUE(lease.Take(f));
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t writer = fork();
  if (writer == 0) {
    close(done[0]);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    if (fd >= 0 && write(fd, "line\n", 5) != 5) c = 'w';
    if (write(done[1], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  close(done[1]);
  // The SIGIO comes when the writer's open meets the lease and starts to
  // wait for its release (bounded, so that a fault fails instead of hanging).
  for (int i = 0; i < 200000 && !SigioPending(); ++i) usleep(100);
  ASSERT_TRUE(SigioPending()) << "the writer's open never met the lease";
  fcntl(done[0], F_SETFL, O_NONBLOCK);
  char c = 0;
  EXPECT_EQ(read(done[0], &c, 1), -1);  // not through its open yet
  lease.Release();
  EXPECT_FALSE(SigioBlocked());
  fcntl(done[0], F_SETFL, 0);
  ASSERT_EQ(read(done[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  close(done[0]);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(testutil::ReadFile(path), "x\nline\n");
  // The SIGIO went with the lease: none is left pending for the run.
  EXPECT_FALSE(SigioPending());
}

// Tried again while refused: had once nobody else holds the file, and
// given up on (well before the bound) while another process keeps it open.
TEST(WriteLease, TakeWaitingGivesUpOnAWriterThatKeepsTheFileOpen) {
  TempDir dir;
  std::string path = dir.File("log");
  WriteFile(path, "x\n");
  File f = OpenRw(path);
  uint64_t dev = 0, ino = 0;
  ASSERT_TRUE(f.Identity(dev, ino));
  {
    Holder keeper([&] { return open(path.c_str(), O_WRONLY | O_APPEND) >= 0; });
    ASSERT_TRUE(keeper.Held());
    WriteLease lease;
    double start = Seconds();
    EXPECT_FALSE(lease.TakeWaiting(f, dev, ino));
    EXPECT_LT(Seconds() - start, kLeaseWait) << "the keeper was not seen";
    EXPECT_FALSE(lease.Held());
  }
  WriteLease lease;
  EXPECT_TRUE(lease.TakeWaiting(f, dev, ino));
  EXPECT_TRUE(lease.Held());
  lease.Release();
}

}  // namespace
