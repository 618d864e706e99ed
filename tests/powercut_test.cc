// A power cut: the log on an ext4 image in a loop device, TEMP in memory.
// The run is paused by the fault injector right after a chosen call; the
// image is copied as it is on its "disk" at that moment while the memory
// file system is thrown away, and the run is killed. The copy, mounted in
// the same place, is what the machine finds after the cut: a second run on
// it must give the log's whole content, cleaned as one run would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "testutil.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string D(int days_ago) { return testutil::DateText(days_ago); }

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Why the test cannot run here, or empty.
std::string Missing() {
  if (geteuid() != 0) return "needs root to mount a loop device";
  if (!Sh("command -v mkfs.ext4")) return "mkfs.ext4 is missing (Debian package e2fsprogs)";
  if (!Sh("command -v losetup") || !Sh("losetup -f")) return "no loop device is free here";
  return {};
}

// Mounted for the scope.
struct Mounted {
  std::string Dir;
  ~Mounted() {
    if (!Dir.empty()) umount2(Dir.c_str(), MNT_DETACH);
  }
  bool Image(const std::string& img, const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    if (!Sh("mount -o loop " + img + " " + dir)) return false;
    Dir = dir;
    return true;
  }
  bool Tmpfs(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64m,mode=0755") != 0) return false;
    Dir = dir;
    return true;
  }
  void Off() {
    if (!Dir.empty()) umount2(Dir.c_str(), 0);
    Dir.clear();
  }
};

// The run, started with the injector and stopped after the chosen call.
pid_t StartStopped(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
  return pid;
}

std::string MakeLog() {
  std::string log;
  const char sev[] = "!+*-#:";
  for (int i = 0; i < 60000; ++i) {
    int age = i < 15000 ? 40 : 9 - (i - 15000) * 10 / 45000;  // in time order
    log += std::string(1, sev[i % 6]) + " " + D(age) + " 08:00:00 BINK  power line " +
           std::to_string(i) + "\n";
  }
  return log;
}

TEST(PowerCut, LogOnDiskWholeAfterACutAtChosenCalls) {
  std::string why = Missing();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string img = dir.File("disk.img"), cut = dir.File("cut.img");
  const std::string disk = dir.File("disk"), mem = dir.File("mem");
  ASSERT_TRUE(Sh("truncate -s 64M " + img + " && mkfs.ext4 -q -F " + img));
  const std::string content = MakeLog();
  const std::vector<std::string> opts = {"-d14", "-l3", "-0"};
  const std::string log = disk + "/mail/mailer.log";
  auto argv = [&](const std::string& l) {
    std::vector<std::string> a = {LOGSIEVE_BIN, "-f" + l};
    a.insert(a.end(), opts.begin(), opts.end());
    return a;
  };
  // What one run leaves.
  std::string ref = dir.File("ref.log");
  WriteFile(ref, content);
  ASSERT_EQ(testutil::Run(argv(ref), {"TEMP=" + dir.Path()}).Exit, 0);
  const std::string clean = ReadFile(ref);

  struct Point {
    const char* call;
    int nth;
  } points[] = {{"ftruncate", 1}, {"write", 1}, {"write", 2}, {"fsync", 1}};
  // The cut comes before the file system wrote back what the run did since
  // its last flush, or right after a writeback of everything.
  for (const Point& p : points) {
   for (bool written : {false, true}) {
    SCOPED_TRACE(std::string(p.call) + " #" + std::to_string(p.nth) +
                 (written ? ", after a writeback" : ""));
    ASSERT_TRUE(Sh("cp --sparse=always " + img + " " + cut));  // a fresh disk each time
    {
      Mounted d, m;
      ASSERT_TRUE(d.Image(cut, disk));
      ASSERT_TRUE(m.Tmpfs(mem));
      mkdir((disk + "/mail").c_str(), 0755);
      WriteFile(log, content);
      ASSERT_TRUE(Sh("sync -f " + log));
      std::vector<std::string> env = {"TEMP=" + mem, testutil::InjectorPreload(),
                                      std::string("LOGSIEVE_FI_CALL=") + p.call,
                                      "LOGSIEVE_FI_NTH=" + std::to_string(p.nth),
                                      "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=stop"};
      struct Run {
        pid_t Pid;
        ~Run() {  // the cut ends it, whatever happens to the test
          if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
          }
        }
      } run{StartStopped(argv(log), env)};
      ASSERT_GT(run.Pid, 0) << "the run did not stop at the chosen call";
      if (written) {
        ASSERT_TRUE(Sh("sync -f " + disk));
      }
      // The cut: the disk as it is now, without what is only in memory.
      ASSERT_TRUE(Sh("cp --sparse=always " + cut + " " + dir.File("after.img")));
      kill(run.Pid, SIGKILL);
      waitpid(run.Pid, nullptr, 0);
      run.Pid = -1;
      m.Off();
      d.Off();
    }
    Mounted after;
    ASSERT_TRUE(after.Image(dir.File("after.img"), disk));
    Mounted m;
    ASSERT_TRUE(m.Tmpfs(mem));
    testutil::RunResult r = testutil::Run(argv(log), {"TEMP=" + mem});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(ReadFile(log) == clean) << "the log's content is not whole\n" << r.Out;
    EXPECT_FALSE(Exists(disk + "/mail/.mailer.log.logsieve"));
    if (written && std::string(p.call) != "fsync") {
      EXPECT_TRUE(testutil::Has(r.Out, "Finished the run that was interrupted")) << r.Out;
    }
   }
  }
}

}  // namespace
