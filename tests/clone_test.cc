// The work file as a clone of the log where the log's file system shares
// blocks (XFS and btrfs, on loop images), and today's copy where it cannot:
// both must leave the same log, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "loopimage.h"
#include "safetyutil.h"
#include "testutil.h"

using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using loopimage::Fs;
using loopimage::Image;
using loopimage::Sh;

std::string D(int days_ago) { return testutil::DateText(days_ago); }

// Old and recent entries of every level, empty lines among them.
std::string MakeLog() {
  std::string log;
  const char sev[] = "!+*-#: ";
  for (int i = 0; i < 4000; ++i) {
    int age = i < 1000 ? 30 : 9 - (i - 1000) * 9 / 3000;
    log += std::string(1, sev[i % 7]) + " " + D(age) + " 10:00:00 BINK  clone line " +
           std::to_string(i) + "\n";
    if (i % 97 == 0) log += "\n\n";
  }
  return log;
}

const std::vector<std::string> kOpts = {"-d14", "-l3", "-0"};

std::vector<std::string> Argv(const std::string& log, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> a = {LOGSIEVE_BIN, "-f" + log};
  a.insert(a.end(), kOpts.begin(), kOpts.end());
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

void MakeDir(const std::string& dir) { ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir; }

// A run's places: the log's directory and TEMP, made; the log named in it.
struct Places {
  std::string logs, log, temp;
};
// Under `base`; TEMP there too unless `temp` names another.
void MakePlaces(const std::string& base, Places& p, const std::string& temp = {}) {
  p.logs = base + "/logs";
  p.log = p.logs + "/mailer.log";
  p.temp = temp.empty() ? base + "/temp" : temp;
  MakeDir(p.logs);
  MakeDir(p.temp);
}

// The injector's count of the run's clone calls, from its count file.
int Clones(const std::string& counts) {
  std::string text = ReadFile(counts);
  size_t at = text.find("\nclone ");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
}

// Runs `argv` until right after its first clone, where `look` sees the
// files, then to its end; the exit status.
int RunPausedAtClone(const std::vector<std::string>& argv, std::vector<std::string> env,
                     const std::function<void()>& look) {
  env.push_back(testutil::InjectorPreload());
  for (const char* set : {"LOGSIEVE_FI_CALL=clone", "LOGSIEVE_FI_NTH=1", "LOGSIEVE_FI_ACTION=stop"})
    env.emplace_back(set);
  pid_t pid = testutil::SpawnSilent(argv, env);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid) return -1;
  if (WIFSTOPPED(status)) {
    look();
    kill(pid, SIGCONT);
    if (waitpid(pid, &status, 0) != pid) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The work file in `dir` (the run's only file named so there).
std::string WorkIn(const std::string& dir) {
  for (const std::string& n : safety::ListDir(dir))
    if (n.rfind("logsieve", 0) == 0) return dir + "/" + n;
  return {};
}

// Every extent of `path` is shared with another file.
bool SharesAllBlocks(const std::string& path) {
  RunResult r = testutil::Run({"/usr/sbin/filefrag", "-v", path});
  if (r.Exit != 0 || !testutil::Has(r.Out, "extent")) return false;
  size_t extents = 0, shared = 0;
  for (size_t at = r.Out.find('\n'); at != std::string::npos; at = r.Out.find('\n', at + 1)) {
    std::string line = r.Out.substr(at + 1, r.Out.find('\n', at + 1) - at - 1);
    if (line.find(": ") == std::string::npos || line.find("..") == std::string::npos) continue;
    ++extents;
    if (line.find("shared") != std::string::npos) ++shared;
  }
  return extents > 0 && shared == extents;
}

// The log cleaned by a cloning run on `fs`, with TEMP on the same file
// system or, `temp_elsewhere`, on another one: the work file must share
// the log's blocks right after the clone, wherever it was made.
void CloneRun(Fs fs, bool temp_elsewhere, const std::string& content, std::string& cleaned) {
  TempDir dir;
  Image image;
  LOOP_IMAGE_MOUNT(image, fs, dir.File("disk.img"), dir.File("disk"));
  Places p;
  MakePlaces(dir.File("disk"), p, temp_elsewhere ? dir.File("temp") : "");
  const std::string &log = p.log, &temp = p.temp;
  WriteFile(log, content);
  const std::string place = temp_elsewhere ? p.logs : temp;
  bool shared = false;
  std::string work;
  int exit = RunPausedAtClone(Argv(log), {"TEMP=" + temp}, [&] {
    work = WorkIn(place);
    shared = !work.empty() && SharesAllBlocks(work);
  });
  EXPECT_EQ(exit, 0);
  EXPECT_FALSE(work.empty()) << "no work file in " << place << " at the clone";
  EXPECT_TRUE(shared) << work << " does not share the log's blocks";
  cleaned = ReadFile(log);
}

TEST(Clone, WorkFileSharesTheLogsBlocksOnXfsAndBtrfs) {
  LOOP_IMAGES_NEEDED();
  const std::string content = MakeLog();
  const std::string want = safety::Cleaned(content, kOpts);
  ASSERT_NE(want, content);
  for (Fs fs : {Fs::Xfs, Fs::Btrfs}) {
    for (bool elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(fs == Fs::Xfs ? "xfs" : "btrfs") +
                   (elsewhere ? ", TEMP on another file system" : ""));
      std::string cleaned;
      CloneRun(fs, elsewhere, content, cleaned);
      if (HasFailure() || IsSkipped()) return;
      EXPECT_TRUE(cleaned == want) << "the cloning run left another log";
    }
  }
}

// The injector's count of the run's calls named `call`, from its count file.
int Calls(const std::string& counts, const std::string& call) {
  std::string text = "\n" + ReadFile(counts);
  size_t at = text.find("\n" + call + " ");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + call.size() + 2);
}

// Where the clone cannot be made, the kernel's copy makes the work file,
// and where that cannot be had either, the program's own copy: each leaves
// the log a cloning run leaves, byte for byte; the clone was tried each time.
TEST(Clone, EveryFallbackLeavesTheLogACloneLeaves) {
  LOOP_IMAGES_NEEDED();
  const std::string content = MakeLog();
  std::string want;
  CloneRun(Fs::Xfs, false, content, want);
  if (HasFailure() || IsSkipped()) return;
  enum Place { Ext4, Tmpfs, XfsWorkOnExt4, BtrfsNoCow, XfsInjected, Ext4Injected };
  enum Made { Kernel, Program, Either };
  struct Case {
    const char* name;
    Place place;
    const char* injected;  // the errno of the clone or the kernel's copy, else null
    Made made;             // what copied the work file where the clone could not
  } cases[] = {
      {"ext4 (EOPNOTSUPP)", Ext4, nullptr, Kernel},
      {"tmpfs (EOPNOTSUPP)", Tmpfs, nullptr, Either},
      {"-t on another file system (EXDEV)", XfsWorkOnExt4, nullptr, Program},
      {"chattr +C on btrfs (EINVAL)", BtrfsNoCow, nullptr, Kernel},
      {"EOPNOTSUPP", XfsInjected, "EOPNOTSUPP", Kernel},
      {"ENOTTY", XfsInjected, "ENOTTY", Kernel},
      {"EXDEV", XfsInjected, "EXDEV", Kernel},
      {"EINVAL", XfsInjected, "EINVAL", Kernel},
      {"the kernel's copy: EXDEV", Ext4Injected, "EXDEV", Program},
      {"the kernel's copy: EOPNOTSUPP", Ext4Injected, "EOPNOTSUPP", Program},
      {"the kernel's copy: EINVAL", Ext4Injected, "EINVAL", Program},
      {"the kernel's copy: ENOSYS", Ext4Injected, "ENOSYS", Program},
      {"the kernel's copy: short", Ext4Injected, "short", Kernel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Image image;
    safety::Mount memory;
    std::string base = dir.File("ext4");
    if (c.place == Tmpfs) {
      ASSERT_TRUE(memory.Tmpfs(dir.File("mem"), "size=64m")) << "tmpfs refused";
      base = dir.File("mem");
    } else if (c.place == Ext4 || c.place == Ext4Injected) {
      MakeDir(base);
    } else {
      LOOP_IMAGE_MOUNT(image, c.place == BtrfsNoCow ? Fs::Btrfs : Fs::Xfs, dir.File("disk.img"),
                  dir.File("disk"));
      base = dir.File("disk");
    }
    Places p;
    MakePlaces(base, p);
    const std::string &log = p.log, &temp = p.temp;
    const std::string counts = dir.File("counts");
    if (c.place == BtrfsNoCow) {
      WriteFile(log, "");
      ASSERT_TRUE(Sh("chattr +C " + log)) << "chattr +C refused on btrfs";
    }
    WriteFile(log, content);
    std::vector<std::string> extra;
    // The calls counted are the work file's, made in a directory of its own
    // (beside the log from tmpfs: all calls then).
    std::string work_dir = temp;
    if (c.place == XfsWorkOnExt4) {
      work_dir = dir.File("other");
      MakeDir(work_dir);
      extra = {"-t" + work_dir + "/work.tmp"};
    }
    std::vector<std::string> env = {"TEMP=" + temp, testutil::InjectorPreload(),
                                    "LOGSIEVE_FI_COUNT=" + counts};
    if (c.made != Either) env.push_back("LOGSIEVE_FI_PATH=" + work_dir);
    if (c.injected) {
      env.push_back(std::string("LOGSIEVE_FI_CALL=") +
                    (c.place == Ext4Injected ? "copy_file_range" : "clone"));
      env.push_back("LOGSIEVE_FI_NTH=1");
      env.push_back(std::string("LOGSIEVE_FI_ACTION=") + c.injected);
    }
    RunResult r = testutil::Run(Argv(log, extra), env);
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_EQ(Clones(counts), 1) << "the clone was not tried";
    if (c.made == Kernel) {
      EXPECT_GE(Calls(counts, "copy_file_range"), 1) << "the kernel's copy was not used";
      EXPECT_EQ(Calls(counts, "write"), 0) << "the work file was written by the program";
    } else if (c.made == Program) {
      EXPECT_GT(Calls(counts, "write"), 0) << "the program's copy was not used";
    }
    EXPECT_TRUE(ReadFile(log) == want) << "the copy left another log than the clone\n" << r.Out;
  }
}

// A clone or kernel's copy that fails for want of room, quota or a sound
// disk is the work file's failure, as the copy's would be: the log stays
// as it was.
TEST(Clone, AFullDiskAQuotaOrADiskFaultAtTheCloneStaysAnError) {
  LOOP_IMAGES_NEEDED();
  const std::string content = MakeLog();
  // The clone on XFS, and the kernel's copy where the file system has no clone.
  for (const char* call : {"clone", "copy_file_range"}) {
    for (const char* err : {"ENOSPC", "EDQUOT", "EIO"}) {
      SCOPED_TRACE(std::string(call) + ": " + err);
      TempDir dir;
      Image image;
      std::string base = dir.File("ext4");
      if (std::string(call) == "clone") {
        LOOP_IMAGE_MOUNT(image, Fs::Xfs, dir.File("disk.img"), dir.File("disk"));
        base = dir.File("disk");
      } else {
        MakeDir(base);
      }
      Places p;
      MakePlaces(base, p);
      const std::string& log = p.log;
      WriteFile(log, content);
      RunResult r = testutil::Run(
          Argv(log), {"TEMP=" + p.temp, testutil::InjectorPreload(),
                      std::string("LOGSIEVE_FI_CALL=") + call, "LOGSIEVE_FI_NTH=1",
                      std::string("LOGSIEVE_FI_ACTION=") + err});
      EXPECT_EQ(r.Exit, 10) << r.Out;
      EXPECT_TRUE(testutil::Has(r.Out, std::string(err) == "EIO" ? "Error 160" : "Error 101"))
          << r.Out;
      EXPECT_TRUE(ReadFile(log) == content) << "the log was changed";
      EXPECT_TRUE(WorkIn(base + "/temp").empty()) << "the work file was left";
    }
  }
}

// Control bytes, which the pass reads as "@", stay in the clone; a hole,
// which the copy leaves out, sends the log to the copy: either way the run
// on XFS leaves what the copy leaves on ext4, byte for byte.
TEST(Clone, ALogTheCopyWouldChangeLeavesTheSameLogAsOnExt4) {
  LOOP_IMAGES_NEEDED();
  const std::string plain = MakeLog();
  struct Case {
    const char* name;
    std::string head, tail;  // the log is head, a hole of `hole` bytes, tail
    off_t hole;
    bool cloned;
  } cases[] = {
      {"control bytes", "+ " + D(3) + " 10:00:00 BINK  bell\a and tab\there\n", plain, 0, true},
      {"a NUL inside a line",
       "+ " + D(3) + " 10:00:00 BINK  a NUL" + std::string(1, '\0') + "here\n", plain, 0, true},
      {"a DOS end-of-file mark", plain, "\x1a", 0, true},
      {"a hole", plain, "+ " + D(1) + " 10:00:00 BINK  after the hole\n", 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [&](const std::string& log) {
      WriteFile(log, c.head);
      if (c.hole) {
        ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(c.head.size()) + c.hole), 0);
      }
      int fd = open(log.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, c.tail.data(), c.tail.size()), static_cast<ssize_t>(c.tail.size()));
      close(fd);
    };
    TempDir ref;
    make(ref.File("ref.log"));
    RunResult r0 = testutil::Run(Argv(ref.File("ref.log")), {"TEMP=" + ref.Path()});
    ASSERT_EQ(r0.Exit, 0) << r0.Out;
    TempDir dir;
    Image image;
    LOOP_IMAGE_MOUNT(image, Fs::Xfs, dir.File("disk.img"), dir.File("disk"));
    Places p;
    MakePlaces(dir.File("disk"), p);
    const std::string &log = p.log, &temp = p.temp;
    make(log);
    bool shared = false;
    int exit = RunPausedAtClone(Argv(log), {"TEMP=" + temp}, [&] {
      std::string work = WorkIn(temp);
      shared = !work.empty() && SharesAllBlocks(work);
    });
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(shared, c.cloned) << (c.cloned ? "copied, not cloned" : "cloned, not copied");
    EXPECT_TRUE(ReadFile(log) == ReadFile(ref.File("ref.log")));
  }
}

}  // namespace

namespace {

// The clone's bytes are read from the log's own pages: a log cut by another
// program between the clone and that read is what a cut during the copy
// is, the log left as it is and the work file, the whole former log, kept.
TEST(Clone, ALogCutAfterTheCloneKeepsTheCloneAsTheWorkFile) {
  LOOP_IMAGES_NEEDED();
  TempDir dir;
  Image image;
  LOOP_IMAGE_MOUNT(image, Fs::Xfs, dir.File("disk.img"), dir.File("disk"));
  Places p;
  MakePlaces(dir.File("disk"), p);
  const std::string &log = p.log, &temp = p.temp;
  const std::string content = MakeLog();
  WriteFile(log, content);
  int exit = RunPausedAtClone(Argv(log), {"TEMP=" + temp}, [&] {
    ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(content.size() / 2)), 0);
  });
  EXPECT_EQ(exit, 10);
  EXPECT_EQ(ReadFile(log), content.substr(0, content.size() / 2));
  const std::string work = WorkIn(temp);
  ASSERT_FALSE(work.empty()) << "the work file was not kept";
  EXPECT_TRUE(ReadFile(work) == content) << "the kept work file is not the former log";
}

}  // namespace
