// A power cut: the log on an ext4 image in a loop device, or on an XFS one
// where the work file is a clone of the log and the pass rewrites the log
// in place, TEMP in memory.
// The run is paused by the fault injector right after a chosen call; the
// image is copied as it is on its "disk" at that moment while the memory
// file system is thrown away, and the run is killed. The copy, mounted in
// the same place, is what the machine finds after the cut: a second run on
// it must give the log's whole content, cleaned as one run would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "loopimage.h"
#include "testutil.h"

using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string D(int days_ago) { return testutil::DateText(days_ago); }

using loopimage::Sh;

// Mounted for the scope.
struct Mounted {
  std::string Dir;
  ~Mounted() {
    if (!Dir.empty()) umount2(Dir.c_str(), MNT_DETACH);
  }
  bool Device(const std::string& dev, const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    if (!Sh("mount " + dev + " " + dir)) return false;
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

// A loop device attached to an image for the scope. The machine after the
// cut finds its disk under the same device number, as after a reboot: XFS
// tells its file systems apart by that number.
struct Loop {
  std::string Dev;
  ~Loop() {
    if (!Dev.empty()) Sh("losetup -d " + Dev);
  }
  bool Attach(const std::string& img) {
    FILE* p = popen(("losetup -f --show " + img).c_str(), "r");
    if (!p) return false;
    char buf[64] = {};
    bool got = fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    Dev = got ? std::string(buf, strcspn(buf, "\n")) : std::string();
    return !Dev.empty();
  }
};

// The run, started with the injector and stopped after the chosen call.
pid_t StartStopped(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  pid_t pid = testutil::SpawnSilent(argv, env);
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

// Cuts the power on a disk of `fs` after each chosen call of a run, and
// runs again on what the disk kept.
void CutAtChosenCalls(loopimage::Fs fs) {
  TempDir dir;
  const std::string img = dir.File("disk.img"), cut = dir.File("cut.img");
  const std::string disk = dir.File("disk"), mem = dir.File("mem");
  if (!loopimage::MakeImage(fs, img)) return;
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

  // The run's one clone (of any file): right after it, before its sync.
  // Where the clone is had the pass writes the log in place, else into the
  // emptied log; after a writeback the next run says how it settles that.
  constexpr const char* kFinished = "Finished the run that was interrupted";
  constexpr const char* kPutBack = "The log's former content is put back";
  struct Point {
    const char* call;
    int nth;
    const char* path;
    const char* says;
  };
  const std::vector<Point> points =
      fs == loopimage::Fs::Xfs
          ? std::vector<Point>{{"clone", 1, "", nullptr},
                               {"pwrite", 1, "/mailer.log", kPutBack},
                               {"fsync", 1, "/mailer.log", kPutBack},
                               {"fsync", 2, "/mailer.log", kFinished},
                               {"ftruncate", 1, "/mailer.log", kFinished}}
          : std::vector<Point>{{"ftruncate", 1, "/mailer.log", kFinished},
                               {"write", 1, "/mailer.log", kFinished},
                               {"write", 2, "/mailer.log", kFinished},
                               {"fsync", 1, "/mailer.log", nullptr},
                               {"clone", 1, "", nullptr}};
  // The cut comes before the file system wrote back what the run did since
  // its last flush, or right after a writeback of everything.
  for (const Point& p : points) {
    for (bool written : {false, true}) {
      SCOPED_TRACE(std::string(p.call) + " #" + std::to_string(p.nth) +
                   (written ? ", after a writeback" : ""));
      ASSERT_TRUE(Sh("cp --sparse=always " + img + " " + cut));  // a fresh disk each time
      Loop loop;
      ASSERT_TRUE(loop.Attach(cut)) << "no loop device for " << cut;
      {
        Mounted d, m;
        ASSERT_TRUE(d.Device(loop.Dev, disk));
        ASSERT_TRUE(m.Tmpfs(mem));
        mkdir((disk + "/mail").c_str(), 0755);
        WriteFile(log, content);
        ASSERT_TRUE(Sh("sync -f " + log));
        std::vector<std::string> env = {"TEMP=" + mem, testutil::InjectorPreload(),
                                        std::string("LOGSIEVE_FI_CALL=") + p.call,
                                        "LOGSIEVE_FI_NTH=" + std::to_string(p.nth),
                                        "LOGSIEVE_FI_ACTION=stop"};
        if (*p.path) env.push_back(std::string("LOGSIEVE_FI_PATH=") + p.path);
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
      // The disk as the cut left it, under the same device.
      ASSERT_TRUE(Sh("dd if=" + dir.File("after.img") + " of=" + loop.Dev +
                     " bs=4M conv=fsync status=none"));
      Mounted after;
      ASSERT_TRUE(after.Device(loop.Dev, disk));
      Mounted m;
      ASSERT_TRUE(m.Tmpfs(mem));
      testutil::RunResult r = testutil::Run(argv(log), {"TEMP=" + mem});
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_TRUE(ReadFile(log) == clean) << "the log's content is not whole\n" << r.Out;
      EXPECT_FALSE(Exists(disk + "/mail/.mailer.log.logsieve"));
      if (written && p.says) {
        EXPECT_TRUE(testutil::Has(r.Out, p.says)) << r.Out;
      }
    }
  }
}

TEST(PowerCut, LogOnDiskWholeAfterACutAtChosenCalls) {
  LOOP_IMAGES_NEEDED();
  // The disk's mounts in a namespace of the test's own: a program that
  // makes a mount namespace meanwhile (another test's unshare -m) would
  // copy them and hold the disk mounted, and the kernel refuses to write
  // the cut's image onto a mounted device.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << "no mount namespace of its own";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  for (loopimage::Fs fs : {loopimage::Fs::Ext4, loopimage::Fs::Xfs}) {
    SCOPED_TRACE(loopimage::NameOf(fs));
    CutAtChosenCalls(fs);
  }
}

}  // namespace
