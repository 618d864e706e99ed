// Careless surroundings: lines of any length, signals, a file size limit,
// a console nobody reads, locks without flock. A run never ends with 0
// after losing a line.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostileutil.h"
#include "injectorlib.h"
#include "testutil.h"

namespace {

using namespace hostile;

// Finding 6: a log with a 1 GB line. The line stays whole and the run's
// peak memory stays under 8 MB.
TEST(Hostile, GigabyteLineInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory would be counted as the program's";
#else
  constexpr size_t kLine = size_t{1} << 30;
  TempDir dir;
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.Path().c_str(), &fs), 0);
  if (static_cast<double>(fs.f_bavail) * fs.f_frsize < 4.0 * kLine)
    GTEST_SKIP() << "needs 4 GB free for the log and its work file";
  std::string log = dir.File("mailer.log");
  const std::string head = "+ " + testutil::DateText(0) + " 12:00:00 BINK ";
  {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::string block(1 << 20, 'x');
    for (size_t n = 0; n < kLine; n += block.size())
      ASSERT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    const std::string tail = "   \nnext\n";
    ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("TEMP", dir.Path().c_str(), 1);
    std::string f = "-f" + log;
    execl(safety::Bin(), safety::Bin(), f.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru = {};
  ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(ru.ru_maxrss, 8 * 1024) << "peak resident set in KiB";
  std::printf("[ info     ] a 1 GiB line: peak resident set %ld KiB\n", ru.ru_maxrss);
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), head.size() + kLine + 1 + 5);
  int fd = open(log.c_str(), O_RDONLY);
  char end[16] = {};
  ASSERT_EQ(pread(fd, end, 10, st.st_size - 10), 10);
  close(fd);
  EXPECT_EQ(std::string(end, 10), "xxxx\nnext\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
#endif
}

// Finding 7: SIGQUIT during the pass is a break: 255, the log put back.
TEST(Hostile, QuitDuringThePassPutsTheLogBack) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::string before = sc.Before;
    // Several blocks of output: the first write is far from the pass's end.
    for (int i = 0; i < 8; ++i)
      before += safety::Lines(2000, 0, "\r\n", "bulk" + std::to_string(i));
    WriteFile(sc.Log, before);
    Background run;
    run.Start(Argv(as, {"-f" + sc.Log}), sc.Env(StopAt("write", 1, sc.Log)), sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    ASSERT_EQ(kill(run.Pid, SIGQUIT), 0);
    std::string out;
    EXPECT_EQ(run.Finish(out), 255) << out;
    EXPECT_EQ(ReadFile(sc.Log), before);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Finding 7: a file size limit (ulimit -f) that the pass's output crosses
// (LF lines of a CR LF log grow by a CR each): the write fails, the run is
// not killed, and the log is put back.
TEST(Hostile, FileSizeLimitDuringThePass) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::string before = "+ " + testutil::DateText(0) + " 12:00:00 BINK first\r\n" +
                         safety::Lines(3000, 0, "\n", "lf");
    WriteFile(sc.Log, before);
    Background run;
    run.Start(Argv(as, {"-f" + sc.Log}), sc.Env(), sc.Dir.File("out"),
              static_cast<rlim_t>(before.size() + 100));
    std::string out;
    EXPECT_EQ(run.Finish(out), 10) << out;
    EXPECT_EQ(ReadFile(sc.Log), before);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Finding 7: a console on a pipe nobody reads does not stop the run while
// the log is being rewritten: with the pipe full the run still finishes the
// log and deletes its work file, and only then waits to say so.
TEST(Hostile, FullConsolePipeDoesNotStopTheRewrite) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  // A dated line first: a log without any date warns of no line.
  std::string content = "+ " + testutil::DateText(1) + " 10:00:00 BINK dated\n";
  for (int i = 0; i < 20000; ++i) content += "undated line " + std::to_string(100000 + i) + "\n";
  WriteFile(log, content);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    setenv("TEMP", dir.Path().c_str(), 1);
    std::string f = "-f" + log;
    execl(safety::Bin(), safety::Bin(), f.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // The warnings are far more than the pipe holds. Wait (bounded) for the
  // work file to go, reading nothing.
  bool gone = false;
  for (int i = 0; i < 2000 && !gone; ++i) {
    gone = dir.List() == std::vector<std::string>{"mailer.log"} && ReadFile(log) == content;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "the run stopped with the log unfinished";
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  size_t warnings = 0;
  for (size_t p = out.find("Unrecognised entry: "); p != std::string::npos;
       p = out.find("Unrecognised entry: ", p + 1))
    ++warnings;
  EXPECT_GT(warnings, 0u);
  EXPECT_TRUE(Has(out, "Kept 20001 of 20001 lines (")) << out.substr(out.size() - 500);
}

// Finding 8: where flock is not supported (NFS without it), the run locks
// with fcntl on its read-write descriptor and cleans the log; a second
// holder of that lock makes it end with 33, changing nothing.
TEST(Hostile, LockWithoutFlock) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::vector<std::string> no_flock = {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=flock",
                                         "LOGSIEVE_FI_NTH=1+", "LOGSIEVE_FI_ACTION=ENOLCK"};
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open(sc.Log.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      bool ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
      (void)!write(ready[1], ok ? "y" : "n", 1);
      pause();
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    testutil::RunResult r = testutil::Run(Argv(as, sc.Args()), sc.Env(no_flock));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Error 33 - LOCK VIOLATION.\nFile name: " + sc.Log + "\n")) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Before);

    r = testutil::Run(Argv(as, sc.Args()), sc.Env(no_flock));
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

}  // namespace
