// Files of the kernel's file systems (procfs, sysfs, devtmpfs) named as the
// log, as the -t work file, or holding the log's directory: each is refused
// with error 5 and exit 10 before anything is made, no work file in TEMP,
// no journal beside the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

constexpr char kRefused[] = "Error 5 - FILE ACCESS DENIED.\n";
constexpr char kKernelFs[] =
    " is on a file system of the kernel's (procfs, sysfs, debugfs, cgroup, devtmpfs); nothing "
    "was made.\n";

std::string Log() {
  std::string log;
  for (int age = 30; age >= 1; --age)
    log += "+ " + testutil::DateText(age) + " 12:00:00 BINK  line " + std::to_string(age) + "\r\n";
  return log;
}

// The first regular file directly in `dir` that its owner may write, for a
// file of sysfs that this kernel has and that a run as root can open for
// writing (a read-only one is refused by the open already).
std::string FirstWritableFile(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) && !e.is_symlink(ec) &&
        (e.status(ec).permissions() & fs::perms::owner_write) != fs::perms::none)
      return e.path().string();
  return {};
}

// Where a devtmpfs is mounted (/dev on a usual Linux), from /proc/mounts.
std::string DevtmpfsDir() {
  std::ifstream in("/proc/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dev, dir, type;
    f >> dev >> dir >> type;
    if (type == "devtmpfs") return dir;
  }
  return {};
}

// A new regular file in the devtmpfs, removed when the object goes.
struct DevFile {
  std::string Path;
  explicit DevFile(const std::string& dir) {
    std::string tmpl = dir + "/logsieve-test-XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd >= 0) {
      close(fd);
      Path = tmpl;
    }
  }
  ~DevFile() {
    if (!Path.empty()) unlink(Path.c_str());
  }
};

struct Scene {
  TempDir Dir, Temp;
  std::string Good = Dir.File("mailer.log");
  Scene() { WriteFile(Good, Log()); }
  RunResult Go(const std::string& log, const std::string& work = {}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + log, "-d14"};
    if (!work.empty()) argv.push_back("-t" + work);
    return testutil::Run(argv, {"TEMP=" + Temp.Path(), "TMPDIR="}, Dir.Path());
  }
  // Refused with 5, naming `name` and what was on the kernel's file system.
  void ExpectRefused(const RunResult& r, const std::string& name, const std::string& what) {
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, kRefused)) << r.Out;
    EXPECT_TRUE(Has(r.Out, "File name: " + name)) << r.Out;
    EXPECT_TRUE(Has(r.Out, what + kKernelFs)) << r.Out;
    EXPECT_FALSE(Has(r.Out, "Cleaning up file")) << r.Out;
    EXPECT_EQ(Temp.List(), std::vector<std::string>{}) << "a work file was made";
    EXPECT_EQ(Dir.List(), std::vector<std::string>{"mailer.log"});
    EXPECT_EQ(ReadFile(Good), Log());
  }
};

}  // namespace

TEST(KernelFs, LogsOnProcfsAndSysfsAreRefused) {
  std::string sys = FirstWritableFile("/sys/kernel");
  ASSERT_FALSE(sys.empty()) << "no writable file in /sys/kernel: sysfs not mounted";
  const std::string pid = std::to_string(getpid());
  struct Case {
    std::string given, named;
  } cases[] = {
      {"/proc/self/status", "/proc/"},  // the run's own: its pid is not known here
      {"/proc/" + pid + "/status", "/proc/" + pid + "/status\n"},
      {"/proc/" + pid + "/limits", "/proc/" + pid + "/limits\n"},
      {sys, sys + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Scene sc;
    sc.ExpectRefused(sc.Go(c.given), c.named, "The log");
  }
}

// devtmpfs calls itself tmpfs: a regular file there is told by the mount
// table. As the log, as a -t file (new or there already), as the directory
// of a log that is a mount of its own.
TEST(KernelFs, DevtmpfsAndTheKernelsWorkFilesAreRefused) {
  std::string dev = DevtmpfsDir();
  ASSERT_FALSE(dev.empty()) << "no devtmpfs mounted (/proc/mounts)";
  {
    SCOPED_TRACE("log on devtmpfs");
    DevFile log(dev);
    ASSERT_FALSE(log.Path.empty()) << "cannot make a file in " << dev << " (needs root)";
    WriteFile(log.Path, Log());
    Scene sc;
    sc.ExpectRefused(sc.Go(log.Path), log.Path, "The log");
    EXPECT_EQ(ReadFile(log.Path), Log());
  }
  {
    SCOPED_TRACE("log's directory on devtmpfs");
    DevFile log(dev);
    ASSERT_FALSE(log.Path.empty());
    Scene sc;
    ASSERT_EQ(mount(sc.Good.c_str(), log.Path.c_str(), nullptr, MS_BIND, nullptr), 0)
        << "bind mount (needs root)";
    RunResult r = sc.Go(log.Path);
    umount2(log.Path.c_str(), MNT_DETACH);
    sc.ExpectRefused(r, log.Path, "The log's directory " + dev);
  }
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "-t file there on devtmpfs" : "-t file new on devtmpfs");
    DevFile work(dev);
    ASSERT_FALSE(work.Path.empty());
    if (!there) unlink(work.Path.c_str());
    Scene sc;
    sc.ExpectRefused(sc.Go(sc.Good, work.Path), work.Path, "The work file");
    EXPECT_EQ(Exists(work.Path), there) << "a -t file made there is left";
  }
  {
    SCOPED_TRACE("-t file on procfs");
    Scene sc;
    const std::string status = "/proc/" + std::to_string(getpid()) + "/status";
    sc.ExpectRefused(sc.Go(sc.Good, status), status, "The work file");
  }
}
