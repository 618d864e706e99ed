// Real faults on real file systems: a disk that fills up, a read-only log, a
// directory the user may not write, a read-only TEMP. The log must end as it
// was or as the cleaned result, never half written.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include "safetyutil.h"
#include "testutil.h"

using safety::Bin;
using safety::ListDir;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

uint64_t FreeBytes(const std::string& dir) {
  struct statvfs v;
  if (statvfs(dir.c_str(), &v) != 0) return 0;
  return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

// Writes up to `limit` bytes to `path` in pages; stops at the first failure.
void Grow(const std::string& path, uint64_t limit) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  std::string page(4096, 'x');
  for (uint64_t done = 0; done < limit; done += page.size())
    if (write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size())) break;
  close(fd);
}

TEST(DiskFull, WorkFileDirectoryFullLeavesLogUntouched) {
  SAFETY_NEED_MOUNTS();
  TempDir dir;
  std::string small = dir.File("small");
  safety::Mount m;
  ASSERT_TRUE(m.Tmpfs(small, "size=64k")) << strerror(errno);
  // The log in memory too: a work place in memory is then no reason to
  // move the work file beside it.
  std::string logs = dir.File("logs");
  safety::Mount lm;
  ASSERT_TRUE(lm.Tmpfs(logs, "size=16m")) << strerror(errno);
  std::string log = logs + "/mailer.log";
  std::string before = safety::Lines(5000, 0, "\r\n");  // about 200 KiB
  WriteFile(log, before);

  testutil::RunResult r = testutil::Run({Bin(), "-f" + log, "-0"}, {"TEMP=" + small});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("Error 101 - DISC WRITE ERROR."), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + small + "/logsieve"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("finished with errors."), std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_TRUE(ListDir(small).empty()) << "work file left on the full disk";
}

// An archive on a file system without room for what the run may remove:
// the run ends with 10 before the log is emptied (its time of writing stays),
// the archive as it was.
TEST(DiskFull, ArchiveWithoutRoomChangesNothing) {
  SAFETY_NEED_MOUNTS();
  TempDir dir;
  std::string small = dir.File("small");
  safety::Mount m;
  ASSERT_TRUE(m.Tmpfs(small, "size=64k")) << strerror(errno);
  const std::string archive = small + "/removed.log", log = dir.File("mailer.log");
  WriteFile(archive, "earlier\n");
  const std::string before = safety::Lines(5000, 40, "\n") + safety::Lines(1, 1, "\n", "new");
  WriteFile(log, before);
  struct stat was;
  ASSERT_EQ(stat(log.c_str(), &was), 0);
  testutil::RunResult r =
      testutil::Run({Bin(), "-f" + log, "-d14", "-a" + archive}, {"TEMP=" + dir.File("")});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("File name: " + archive + "\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("has no room for the lines the run may remove; nothing was changed."),
            std::string::npos) << r.Out;
  struct stat now;
  ASSERT_EQ(stat(log.c_str(), &now), 0);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_EQ(ReadFile(archive), "earlier\n");
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"mailer.log", "small"}));
}

// The log on a small file system that another file fills. The log's first
// line ends in CR LF and the rest in LF alone, so the cleaned log is larger
// than the old one: once the other file has taken the free space, the pass
// cannot write it, while the old content still fits for the copy back.
struct LogFsCase {
  const char* Name;
  bool GrowDuring;  // the other file grows while the run is under way
  int Rounds;
};

class LogFsFull : public ::testing::TestWithParam<LogFsCase> {};

TEST_P(LogFsFull, LogEndsWholeOldOrWholeCleaned) {
  SAFETY_NEED_MOUNTS();
  const LogFsCase& c = GetParam();
  std::string before = safety::Lines(1, 0, "\r\n") + safety::Lines(5200, 0, "\n");
  std::vector<std::string> opts = {"-0"};
  std::string cleaned = safety::Cleaned(before, opts);
  auto pages = [](uint64_t n) { return (n + 4095) / 4096; };
  ASSERT_GT(pages(cleaned.size()), pages(before.size())) << "fixture does not grow";

  int failed = 0;
  for (int round = 0; round < c.Rounds; ++round) {
    TempDir dir;
    std::string small = dir.File("small"), work = dir.File("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    safety::Mount m;
    ASSERT_TRUE(m.Tmpfs(small, "size=1m")) << strerror(errno);
    std::string log = small + "/mailer.log";
    WriteFile(log, before);
    ASSERT_EQ(ReadFile(log), before) << "fixture does not fit";
    // All the space beside the log's own pages, and never more: whatever
    // the interleaving, the old content fits again.
    uint64_t spare = FreeBytes(small);
    std::string filler = small + "/filler";
    pid_t grower = -1;
    if (c.GrowDuring) {
      grower = fork();
      ASSERT_GE(grower, 0);
      if (grower == 0) {
        Grow(filler, spare);
        _exit(0);
      }
    } else {
      Grow(filler, spare);
      ASSERT_EQ(FreeBytes(small), 0u);
    }
    testutil::RunResult r = testutil::Run({Bin(), "-f" + log, "-0"}, {"TEMP=" + work});
    if (grower > 0) waitpid(grower, nullptr, 0);

    std::string after = ReadFile(log);
    EXPECT_TRUE(ListDir(work).empty()) << "work file left behind\n" << r.Out;
    if (r.Exit == 0) {
      EXPECT_TRUE(c.GrowDuring) << "the pass fit on a full disk\n" << r.Out;
      EXPECT_EQ(after, cleaned) << r.Out;
      EXPECT_NE(r.Out.find("finished without errors."), std::string::npos) << r.Out;
    } else {
      ++failed;
      EXPECT_EQ(r.Exit, 10) << r.Out;
      EXPECT_NE(r.Out.find("Error 101 - DISC WRITE ERROR.\nFile name: " + log),
                std::string::npos) << r.Out;
      EXPECT_EQ(r.Out.find("The former content of the log is kept"), std::string::npos)
          << r.Out;
      EXPECT_TRUE(after == before) << "log neither old nor cleaned, " << after.size()
                                   << " bytes\n" << r.Out;
    }
  }
  std::printf("[ info     ] %s: %d of %d runs ended on the full disk\n", c.Name, failed,
              c.Rounds);
}

INSTANTIATE_TEST_SUITE_P(
    DiskFull, LogFsFull,
    ::testing::Values(LogFsCase{"filled_before_run", false, 1},
                      LogFsCase{"filling_during_run", true, 6}),
    [](const ::testing::TestParamInfo<LogFsCase>& i) { return std::string(i.param.Name); });

TEST(Permissions, ReadOnlyLogIsRefusedUntouched) {
  TempDir dir;
  safety::GiveToUser(dir.Path());
  std::string log = dir.File("mailer.log");
  std::string before = safety::Lines(3, 40, "\r\n") + safety::Lines(3, 0, "\r\n");
  WriteFile(log, before);
  safety::GiveToUser(log);
  ASSERT_EQ(chmod(log.c_str(), 0444), 0);

  testutil::RunResult r =
      testutil::Run(safety::AsUser({Bin(), "-f" + log, "-d14"}), {"TEMP=" + dir.Path()});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_NE(r.Out.find("Error 5 - FILE ACCESS DENIED.\nFile name: " + log),
            std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"mailer.log"});
}

// The log is rewritten in place, which needs write access to the file only:
// a directory the user may not write is no obstacle as long as the work file
// can go elsewhere. With the work file due in that directory, the run stops
// before anything is changed.
struct LockedDirCase {
  const char* Name;
  bool TempElsewhere;
  int Exit;
};

class LockedDir : public ::testing::TestWithParam<LockedDirCase> {};

TEST_P(LockedDir, LogInUnwritableDirectory) {
  const LockedDirCase& c = GetParam();
  TempDir dir;
  safety::GiveToUser(dir.Path());
  std::string logdir = dir.File("logs"), temp = dir.File("temp");
  ASSERT_EQ(mkdir(logdir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  safety::GiveToUser(temp);
  std::string log = logdir + "/mailer.log";
  std::string before = safety::Lines(3, 40, "\r\n") + "\r\n" + safety::Lines(3, 0, "\r\n");
  WriteFile(log, before);
  safety::GiveToUser(log);
  if (!safety::Dropping()) {
    ASSERT_EQ(chmod(logdir.c_str(), 0555), 0);
  }
  std::vector<std::string> opts = {"-d14", "-0"};
  std::string cleaned = safety::Cleaned(before, opts);

  std::vector<std::string> argv = {Bin(), "-f" + log, "-d14", "-0"};
  std::vector<std::string> env = {c.TempElsewhere ? "TEMP=" + temp : "TEMP="};
  testutil::RunResult r = testutil::Run(safety::AsUser(argv), env, logdir);
  EXPECT_EQ(r.Exit, c.Exit) << r.Out;
  if (c.Exit == 0) {
    EXPECT_EQ(ReadFile(log), cleaned);
    EXPECT_NE(r.Out.find("finished without errors."), std::string::npos) << r.Out;
  } else {
    EXPECT_EQ(ReadFile(log), before);
    EXPECT_NE(r.Out.find("Error 5 - FILE ACCESS DENIED.\nFile name: DOS unique name: " +
                         logdir + "/\n"),
              std::string::npos) << r.Out;
  }
  EXPECT_EQ(ListDir(logdir), std::vector<std::string>{"mailer.log"});
  EXPECT_TRUE(ListDir(temp).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, LockedDir,
    ::testing::Values(LockedDirCase{"work_file_in_temp", true, 0},
                      LockedDirCase{"work_file_in_log_dir", false, 10}),
    [](const ::testing::TestParamInfo<LockedDirCase>& i) { return std::string(i.param.Name); });

// A read-only file system answers EROFS, which the tool reports as a
// write-protected disc, before the log is touched.
struct ReadOnlyCase {
  const char* Name;
  bool Bind;     // a read-only bind mount, else a read-only tmpfs
  bool LogThere; // the log lies on it, else TEMP names it
};

class ReadOnlyFs : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyFs, RefusedWithWriteProtectedDisc) {
  SAFETY_NEED_MOUNTS();
  const ReadOnlyCase& c = GetParam();
  TempDir dir;
  std::string src = dir.File("src"), ro = dir.File("ro"), temp = dir.File("temp");
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  std::string before = safety::Lines(3, 40, "\r\n") + safety::Lines(3, 0, "\r\n");
  WriteFile(src + "/mailer.log", before);
  safety::Mount m;
  if (c.Bind) {
    ASSERT_TRUE(m.ReadOnlyBind(src, ro)) << strerror(errno);
  } else {
    // A tmpfs cannot be filled before it is read-only: mount it writable,
    // put the log in, then make it read-only.
    ASSERT_TRUE(m.Tmpfs(ro, "size=1m")) << strerror(errno);
    WriteFile(ro + "/mailer.log", before);
    ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
        << strerror(errno);
  }
  std::string log = (c.LogThere ? ro : dir.Path()) + "/mailer.log";
  if (!c.LogThere) WriteFile(log, before);
  int probe = open((ro + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_LT(probe, 0) << "not read-only";
  ASSERT_EQ(errno, EROFS);

  testutil::RunResult r =
      testutil::Run({Bin(), "-f" + log, "-d14"}, {"TEMP=" + (c.LogThere ? temp : ro)});
  EXPECT_EQ(r.Exit, 10) << r.Out;
  std::string named = c.LogThere ? log : "DOS unique name: " + ro + "/";
  EXPECT_NE(r.Out.find("Error 150 - DISC IS WRITE-PROTECTED.\nFile name: " + named + "\n"),
            std::string::npos) << r.Out;
  EXPECT_EQ(ReadFile(log), before);
  EXPECT_TRUE(ListDir(temp).empty());
  EXPECT_EQ(ListDir(ro), std::vector<std::string>{"mailer.log"});
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, ReadOnlyFs,
    ::testing::Values(ReadOnlyCase{"temp_on_readonly_tmpfs", false, false},
                      ReadOnlyCase{"temp_on_readonly_bind", true, false},
                      ReadOnlyCase{"log_on_readonly_tmpfs", false, true},
                      ReadOnlyCase{"log_on_readonly_bind", true, true}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& i) { return std::string(i.param.Name); });

}  // namespace
