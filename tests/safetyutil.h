// Helpers for the tests that put the built binary under real faults: other
// users, small or read-only file systems, concurrent writers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace safety {

// The unprivileged user a root test run drops to.
using testutil::kNobody;

inline const char* Bin() { return LOGSIEVE_BIN; }

// Names in `dir` without "." and "..", sorted; empty when it cannot be read.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Root bypasses permission bits, so a root test run drops to nobody.
inline bool Dropping() { return geteuid() == 0; }

inline std::vector<std::string> AsUser(std::vector<std::string> argv) {
  return Dropping() ? testutil::AsNobodyCommand(std::move(argv)) : argv;
}

// Hands `path` to the user AsUser runs as.
inline void GiveToUser(const std::string& path) {
  if (Dropping()) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
  }
}

// setfacl(1) -m `entry` on `path`. A test of ACLs without the tool fails and
// says so: Debian's `acl` package has it.
inline void Setfacl(const std::string& entry, const std::string& path) {
  const char* const tool = "/usr/bin/setfacl";
  ASSERT_EQ(access(tool, X_OK), 0) << "setfacl is missing: install Debian's acl package";
  testutil::RunResult r = testutil::Run({tool, "-m", entry, path});
  ASSERT_EQ(r.Exit, 0) << "setfacl -m " << entry << " " << path
                       << " (the test directory must take ACLs): " << r.Out;
}

// `n` log lines dated `days_ago` days back, each ending in `eol`.
inline std::string Lines(int n, int days_ago, const std::string& eol,
                         const std::string& tag = "line") {
  std::string date = testutil::DateText(days_ago);
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "+ " + date + " 12:00:00 BINK " + tag + " " + std::to_string(i) + eol;
  return out;
}

// Runs `log`'s copy through the binary in a directory of its own, with the
// same options: the result a run on `log` should leave.
inline std::string Cleaned(const std::string& log, const std::vector<std::string>& opts) {
  testutil::TempDir ref;
  testutil::WriteFile(ref.File("ref.log"), log);
  std::vector<std::string> argv = {Bin(), "-f" + ref.File("ref.log")};
  argv.insert(argv.end(), opts.begin(), opts.end());
  testutil::RunResult r = testutil::Run(argv, {"TEMP=" + ref.Path()});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  return testutil::ReadFile(ref.File("ref.log"));
}

// A file system mounted for one test and detached when it goes.
class Mount {
 public:
  Mount() = default;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  // A tmpfs on `dir` (created if missing), with mount `opts` and `flags`.
  // Its root is 0755, not tmpfs's 1777: a run as root refuses a log in a
  // directory all users can write.
  bool Tmpfs(const std::string& dir, const std::string& opts, unsigned long flags = 0) {
    mkdir(dir.c_str(), 0755);
    std::string all = "mode=0755," + opts;
    if (mount("tmpfs", dir.c_str(), "tmpfs", flags, all.c_str()) != 0) return false;
    dir_ = dir;
    return true;
  }
  // `src` seen again at `dir`, read-only.
  bool ReadOnlyBind(const std::string& src, const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    if (!Bind(src, dir)) return false;
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // `src`, a file or a directory, seen again at `dir`, which must exist and
  // be of the same kind.
  bool Bind(const std::string& src, const std::string& dir) {
    if (mount(src.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    dir_ = dir;
    return true;
  }
  // A ramfs on `dir` (created if missing): a file system that keeps no
  // extended attributes.
  bool Ramfs(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    if (mount("ramfs", dir.c_str(), "ramfs", 0, "mode=0755") != 0) return false;
    dir_ = dir;
    return true;
  }

 private:
  std::string dir_;
};

}  // namespace safety

// Continues the test only where it may mount file systems: as root, or in the
// rerun inside `unshare -rm`. Elsewhere the rerun's result is this test's
// result, or the test is skipped with the reason.
#define SAFETY_NEED_MOUNTS()                                                           \
  do {                                                                                 \
    if (geteuid() != 0 && !std::getenv("LOGSIEVE_IN_NS")) {                            \
      if (std::system("unshare -rm true >/dev/null 2>&1") != 0)                        \
        GTEST_SKIP() << "needs root or unprivileged user namespaces (unshare -rm) "    \
                        "to mount a small tmpfs; neither is available here";          \
      const ::testing::TestInfo* info_ =                                               \
          ::testing::UnitTest::GetInstance()->current_test_info();                     \
      char exe_[4096];                                                                 \
      ssize_t n_ = readlink("/proc/self/exe", exe_, sizeof exe_ - 1);                  \
      ASSERT_GT(n_, 0);                                                                \
      exe_[n_] = 0;                                                                    \
      testutil::RunResult r_ = testutil::Run(                                          \
          {"/usr/bin/unshare", "-rm", exe_,                                            \
           std::string("--gtest_filter=") + info_->test_suite_name() + "." +           \
               info_->name()},                                                         \
          {"LOGSIEVE_IN_NS=1"});                                                       \
      if (r_.Out.find("[  SKIPPED ]") != std::string::npos)                           \
        GTEST_SKIP() << "skipped inside the namespace:\n" << r_.Out;                  \
      ASSERT_EQ(r_.Exit, 0) << r_.Out;                                                 \
      ASSERT_NE(r_.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r_.Out;      \
      return;                                                                          \
    }                                                                                  \
  } while (0)
