// Hostile and careless surroundings: root's cron on a log in the mailer's
// directory, links the mailer's account plants, a second run on the same -t
// file, a rotation or truncation during the run, a writer without append
// mode, lines of any length, signals, locks without flock, a writer that
// opens the log for each line. Each attack must leave its victim untouched
// and create nothing; each careless case must clean the log or leave log
// and work file as they were, and never end with 0 after losing a line.
//
// Runs that must be caught at a chosen step are stopped there by the fault
// injector ("stop": SIGSTOP once the call is done) and continued by the test.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "safetyutil.h"
#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

const std::vector<std::string> kOpts = {"-d14", "-0"};
constexpr uid_t kMailer = safety::kNobody;

std::string Before() {
  return safety::Lines(30, 40, "\r\n", "old") + "\r\n" + safety::Lines(40, 0, "\r\n", "kept");
}

bool Root() { return geteuid() == 0; }

// Who runs the binary: root itself, or the mailer's account through setpriv.
enum class As { Root, Mailer };

const char* AsName(As as) { return as == As::Root ? "as root" : "as the mailer's account"; }

std::vector<std::string> Argv(As as, std::vector<std::string> args) {
  args.insert(args.begin(), safety::Bin());
  if (as == As::Mailer) args = testutil::AsNobodyCommand(std::move(args));
  return args;
}

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path << ": " << strerror(errno);
}

// The scene: a root directory readable by all, holding the mailer's
// directory with the log, a spool directory for -t files and TEMP, and a
// directory of root's own (0700) with a file the attacks aim at.
struct Scene {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Log = Mail + "/mailer.log";
  std::string Spool = Dir.File("spool");
  std::string Temp = Dir.File("temp");
  std::string Secret = Dir.File("secret");
  std::string Victim = Secret + "/authorized_keys";
  std::string Before = ::Before();
  std::string Cleaned = safety::Cleaned(Before, kOpts);

  // `mailer`: the mail, spool and temp directories and the log belong to the
  // mailer's account.
  explicit Scene(bool mailer) {
    chmod(Dir.Path().c_str(), 0755);
    for (const std::string& d : {Mail, Spool, Temp}) mkdir(d.c_str(), 0755);
    mkdir(Secret.c_str(), 0700);
    WriteFile(Log, Before);
    WriteFile(Victim, "ssh-ed25519 AAAA root@host\n");
    if (mailer) {
      for (const std::string& p : {Mail, Spool, Temp, Log}) Own(p, kMailer);
    }
  }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"-f" + Log};
    a.insert(a.end(), kOpts.begin(), kOpts.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    more.push_back("TEMP=" + Temp);
    return more;
  }
  bool VictimUntouched() const { return ReadFile(Victim) == "ssh-ed25519 AAAA root@host\n"; }
};

// A run started in the background, its console in a file.
struct Background {
  pid_t Pid = -1;
  std::string OutFile;

  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& out, rlim_t fsize = RLIM_INFINITY) {
    OutFile = out;
    Pid = fork();
    if (Pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      if (fsize != RLIM_INFINITY) {
        struct rlimit r = {fsize, fsize};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // True once the run stopped itself at the injector's call.
  bool Stopped() {
    int status = 0;
    if (waitpid(Pid, &status, WUNTRACED) != Pid) return false;
    if (WIFSTOPPED(status)) return true;
    Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    Pid = -1;
    return false;
  }
  int Finish(std::string& out) {
    if (Pid > 0) {
      kill(Pid, SIGCONT);
      int status = 0;
      waitpid(Pid, &status, 0);
      Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Pid = -1;
    }
    out = ReadFile(OutFile);
    return Exit;
  }
  ~Background() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      kill(Pid, SIGCONT);
      waitpid(Pid, nullptr, 0);
    }
  }
  int Exit = -1;
};

// The injector's settings that stop a run after the Nth `call` on `path`.
std::vector<std::string> StopAt(const std::string& call, int nth, const std::string& path = {}) {
  std::vector<std::string> e = {"LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=" + call,
                                "LOGSIEVE_FI_NTH=" + std::to_string(nth),
                                "LOGSIEVE_FI_ACTION=stop"};
  if (!path.empty()) e.push_back("LOGSIEVE_FI_PATH=" + path);
  return e;
}

std::vector<As> Accounts() {
  if (Root()) return {As::Root, As::Mailer};
  return {As::Root};  // "root" is then whoever runs the tests
}

std::string KeptName(const std::string& out) {
  const std::string head = "The former content of the log is kept in ";
  size_t p = out.find(head);
  if (p == std::string::npos) return {};
  size_t e = out.find(".\n", p);
  return out.substr(p + head.size(), e - p - head.size());
}

// Finding 1: two runs on two logs with the same -t file. The first, stopped
// after its copy, holds the file; the second must not touch it and use a
// work file of its own; both logs end cleaned.
TEST(Hostile, TwoRunsWithOneNamedWorkFile) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::string other = sc.Mail + "/other.log";
    std::string other_before = safety::Lines(20, 0, "\n", "other");
    WriteFile(other, other_before);
    if (as == As::Mailer) Own(other, kMailer);
    std::string named = sc.Spool + "/sieve.tmp";
    Background a;
    a.Start(Argv(as, sc.Args({"-t" + named})), sc.Env(StopAt("lease", 1, sc.Log)),
            sc.Dir.File("a.out"));
    ASSERT_TRUE(a.Stopped()) << ReadFile(sc.Dir.File("a.out"));
    ASSERT_EQ(ReadFile(named), testutil::Replaced(sc.Before));

    std::vector<std::string> b_args = {"-f" + other, "-t" + named};
    testutil::RunResult b = testutil::Run(Argv(as, b_args), sc.Env());
    EXPECT_EQ(b.Exit, 0) << b.Out;
    EXPECT_TRUE(Has(b.Out, "Unable to open " + named + "\nAttempting to use default work file.\n"))
        << b.Out;
    EXPECT_EQ(ReadFile(other), safety::Cleaned(other_before, {}));
    EXPECT_EQ(ReadFile(named), testutil::Replaced(sc.Before)) << "the second run touched it";

    std::string out;
    EXPECT_EQ(a.Finish(out), 0) << out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    EXPECT_TRUE(Has(out, "Kept 40 of 71 lines.")) << out;
    EXPECT_FALSE(Exists(named));
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Finding 2: a -t name in a directory the mailer's account can write, where
// it planted a link to root's file (existing, or to be created). Root's run
// neither follows the link nor creates anything; it cleans the log with the
// default work file.
TEST(Hostile, PlantedLinkAsNamedWorkFile) {
  if (!Root()) GTEST_SKIP() << "the attack is on root's files; needs root";
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "link to root's existing file" : "link to a file to be created");
    Scene sc(false);
    Own(sc.Spool, kMailer);
    std::string target = exists ? sc.Victim : sc.Secret + "/new_keys";
    std::string named = sc.Spool + "/sieve.tmp";
    ASSERT_EQ(symlink(target.c_str(), named.c_str()), 0);
    Own(named, kMailer);
    testutil::RunResult r = testutil::Run(Argv(As::Root, sc.Args({"-t" + named})), sc.Env());
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Unable to open " + named + "\nAttempting to use default work file.\n"))
        << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    EXPECT_TRUE(sc.VictimUntouched());
    EXPECT_EQ(safety::ListDir(sc.Secret), std::vector<std::string>{"authorized_keys"});
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Finding 3: the log's name in the mailer's directory is a link to root's
// file. Root's run takes the mailer's identity, says so, and can then
// neither read nor empty the target.
TEST(Hostile, LogNameLinkedToRootsFile) {
  if (!Root()) GTEST_SKIP() << "the attack is on root's files; needs root";
  Scene sc(true);
  ASSERT_EQ(unlink(sc.Log.c_str()), 0);
  ASSERT_EQ(symlink(sc.Victim.c_str(), sc.Log.c_str()), 0);
  Own(sc.Log, kMailer);
  testutil::RunResult r = testutil::Run(Argv(As::Root, sc.Args()), sc.Env());
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Running as nobody (uid 65534), the owner of the log's directory.\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Log + "\n")) << r.Out;
  EXPECT_TRUE(sc.VictimUntouched());
  EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  EXPECT_EQ(safety::ListDir(sc.Mail), std::vector<std::string>{"mailer.log"});
}

// A run as root on the mailer's own log: it becomes the mailer, says so, and
// the log is cleaned as the mailer would clean it, its owner kept.
TEST(Hostile, RootTakesTheMailersIdentity) {
  if (!Root()) GTEST_SKIP() << "taking another identity needs root";
  Scene sc(true);
  // On standard output: a cron job that discards it mails nothing for it.
  testutil::RunResult r = testutil::RunApart(Argv(As::Root, sc.Args()), sc.Env());
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Out, "Running as nobody (uid 65534), the owner of the log's directory.\n"))
      << r.Out;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
  struct stat st;
  ASSERT_EQ(stat(sc.Log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kMailer);
  EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
}

// Roads a run as root refuses with code 5, touching nothing: a directory all
// users can write, a group's directory, two other owners on the way.
TEST(Hostile, RootRefusesRoadsOthersCanChange) {
  if (!Root()) GTEST_SKIP() << "only a run as root refuses these; needs root";
  struct Case {
    const char* name;
    mode_t mode;
    gid_t group;
    bool second_owner;
  } cases[] = {
      {"directory all can write", 0777, 0, false},
      {"directory a group can write", 0775, 100, false},
      {"two other owners", 0755, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc(false);
    ASSERT_EQ(chmod(sc.Mail.c_str(), c.mode), 0);
    ASSERT_EQ(chown(sc.Mail.c_str(), 0, c.group), 0);
    std::string log = sc.Log;
    if (c.second_owner) {
      // The name in one user's directory leads to a file in another's.
      std::string there = sc.Dir.File("other");
      mkdir(there.c_str(), 0755);
      Own(there, 65533);
      ASSERT_EQ(rename(sc.Log.c_str(), (there + "/mailer.log").c_str()), 0);
      ASSERT_EQ(symlink((there + "/mailer.log").c_str(), sc.Log.c_str()), 0);
      Own(sc.Mail, kMailer);
      log = there + "/mailer.log";
    }
    testutil::RunResult r = testutil::Run(Argv(As::Root, sc.Args()), sc.Env());
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Log + "\n"))
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "a run as root does not clean it.")) << r.Out;
    EXPECT_EQ(ReadFile(log), sc.Before);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// A directory of root's (0755) whose ACL lets other accounts write it counts
// as theirs: with one such user the run becomes that user and says why;
// with two, or a group, it refuses with code 5 and touches nothing. Where
// the mask takes the write away, root's run goes on as root.
TEST(Hostile, RootHonoursTheAclOfTheLogsDirectory) {
  if (!Root()) GTEST_SKIP() << "only a run as root changes its identity; needs root";
  const std::string mailer = "u:" + std::to_string(kMailer) + ":rwx";
  enum Stance { Becomes, Keeps, Refuses };
  struct Case {
    const char* name;
    std::vector<std::string> specs;
    Stance stance;
  } cases[] = {
      {"the mailer may write", {mailer}, Becomes},
      {"the mailer and another user may write", {mailer, "u:65533:rwx"}, Refuses},
      {"another group may write", {"g:100:rwx"}, Refuses},
      {"the mask takes the mailer's write", {mailer, "m::r-x"}, Keeps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc(false);
    for (const std::string& spec : c.specs) {
      ASSERT_NO_FATAL_FAILURE(safety::Setfacl(spec, sc.Mail));
    }
    Own(sc.Log, kMailer);
    Own(sc.Temp, kMailer);
    testutil::RunResult r = testutil::Run(Argv(As::Root, sc.Args()), sc.Env());
    EXPECT_EQ(r.Exit, c.stance == Refuses ? 10 : 0) << r.Out;
    EXPECT_EQ(Has(r.Out, "Running as nobody (uid 65534), whom an ACL lets write the log's "
                         "directory.\n"),
              c.stance == Becomes)
        << r.Out;
    if (c.stance == Refuses) {
      EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Log + "\n"))
          << r.Out;
      EXPECT_TRUE(Has(r.Out, "a run as root does not clean it.")) << r.Out;
    }
    EXPECT_EQ(ReadFile(sc.Log), c.stance == Refuses ? sc.Before : sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
    EXPECT_EQ(safety::ListDir(sc.Mail), std::vector<std::string>{"mailer.log"});
  }
}

// Findings 3 and 4: between the copy and the emptying the log's name is
// taken over: the log rotated away (mv log log.1), or a link to root's file
// renamed over it. The run changes neither file, creates no log, keeps its
// work file and names it, and ends with 10.
TEST(Hostile, NameTakenOverBeforeTheEmptying) {
  for (As as : Accounts()) {
    for (bool link : {false, true}) {
      if (link && !Root()) continue;
      SCOPED_TRACE(std::string(AsName(as)) + (link ? ", link renamed over" : ", rotated"));
      Scene sc(as == As::Mailer);
      Background run;
      run.Start(Argv(as, sc.Args()), sc.Env(StopAt("lease", 1, sc.Log)), sc.Dir.File("out"));
      ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
      std::string rotated = sc.Log + ".1";
      ASSERT_EQ(rename(sc.Log.c_str(), rotated.c_str()), 0);
      if (link) {
        std::string planted = sc.Mail + "/planted";
        ASSERT_EQ(symlink(sc.Victim.c_str(), planted.c_str()), 0);
        ASSERT_EQ(rename(planted.c_str(), sc.Log.c_str()), 0);
      }
      std::string out;
      EXPECT_EQ(run.Finish(out), 10) << out;
      EXPECT_EQ(ReadFile(rotated), sc.Before);
      EXPECT_EQ(Exists(sc.Log), link) << "a log was created";
      EXPECT_TRUE(sc.VictimUntouched());
      EXPECT_TRUE(Has(out, "The log was moved or replaced during the run")) << out;
      std::string kept = KeptName(out);
      ASSERT_FALSE(kept.empty()) << out;
      EXPECT_EQ(ReadFile(kept), testutil::Replaced(sc.Before));
      EXPECT_EQ(safety::ListDir(sc.Temp).size(), 1u);
    }
  }
}

// Finding 4: another program truncates the log, before the emptying or
// during the pass. Never an exit 0: the run says what happened and keeps the
// work file, which holds every line.
TEST(Hostile, LogTruncatedByAnotherProgram) {
  for (As as : Accounts()) {
    for (bool during_pass : {false, true}) {
      SCOPED_TRACE(std::string(AsName(as)) +
                   (during_pass ? ", during the pass" : ", before the emptying"));
      Scene sc(as == As::Mailer);
      std::string before = sc.Before;
      for (int i = 0; i < 6; ++i)
        before += safety::Lines(400, 0, "\r\n", "bulk" + std::to_string(i));
      WriteFile(sc.Log, before);
      Background run;
      // Before the emptying: stopped once the copy is on disk (a truncation
      // under the lease would wait for it). During the pass: once the pass
      // has written its first block.
      std::vector<std::string> stop =
          during_pass ? StopAt("write", 1, sc.Log) : StopAt("fsync", 1, sc.Temp);
      run.Start(Argv(as, {"-f" + sc.Log}), sc.Env(stop), sc.Dir.File("out"));
      ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
      ASSERT_EQ(truncate(sc.Log.c_str(), during_pass ? 0 : 100), 0);
      std::string out;
      EXPECT_EQ(run.Finish(out), 10) << out;
      EXPECT_TRUE(Has(out, "Error 100 - DISC READ ERROR.\nFile name: " + sc.Log + "\n")) << out;
      EXPECT_TRUE(Has(out, during_pass ? "cut short by another program" : "became shorter"))
          << out;
      std::string kept = KeptName(out);
      ASSERT_FALSE(kept.empty()) << out;
      EXPECT_EQ(ReadFile(kept), testutil::Replaced(before));
      if (!during_pass) {
        EXPECT_EQ(ReadFile(sc.Log), before.substr(0, 100)) << "the run changed the log";
      }
    }
  }
}

// Finding 5: a mailer that opened the log read-write and sought to its end
// writes at its old offset after the emptying. The run says so and ends 0
// (no line was lost: the hole lies before the mailer's line); the next run
// copies no byte of the hole, says so again, and leaves a log without NULs.
TEST(Hostile, WriterWithoutAppendMode) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    // Mostly old entries: the cleaned log is far shorter than the writer's
    // offset.
    std::string before;
    for (int i = 0; i < 4; ++i)
      before += safety::Lines(2000, 30, "\r\n", "aged" + std::to_string(i));
    before += sc.Before;
    WriteFile(sc.Log, before);
    std::string cleaned = safety::Cleaned(before, {"-d14"});
    int writer = open(sc.Log.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_GT(lseek(writer, 0, SEEK_END), 0);
    Background run;
    run.Start(Argv(as, {"-f" + sc.Log, "-d14"}), sc.Env(StopAt("ftruncate", 1, sc.Log)),
              sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    const std::string line = "+ " + testutil::DateText(0) + " 12:00:00 BINK at its own offset\r\n";
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(writer);
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    const std::string warning =
        "A program writes " + sc.Log + " without append mode: its lines may be lost.\n";
    EXPECT_TRUE(Has(out, warning)) << out;
    std::string after = ReadFile(sc.Log);
    EXPECT_EQ(after.size(), before.size() + line.size() + cleaned.size());
    EXPECT_EQ(after.substr(before.size(), line.size()), line);
    EXPECT_EQ(after.substr(before.size() + line.size()), cleaned);

    testutil::RunResult again = testutil::Run(Argv(as, {"-f" + sc.Log}), sc.Env());
    EXPECT_EQ(again.Exit, 0) << again.Out.substr(0, 2000);
    EXPECT_TRUE(Has(again.Out, warning)) << again.Out.substr(0, 2000);
    EXPECT_FALSE(Has(again.Out, "@@@@")) << "the hole was copied";
    EXPECT_EQ(ReadFile(sc.Log), line + cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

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
  std::string content;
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
  EXPECT_TRUE(Has(out, "Kept 20000 of 20000 lines.")) << out.substr(out.size() - 500);
}

// Finding 8: where flock is not supported (NFS without it), the run locks
// with fcntl on its read-write descriptor and cleans the log; a second
// holder of that lock makes it end with 33, changing nothing.
TEST(Hostile, LockWithoutFlock) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::vector<std::string> no_flock = {"LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=flock",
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

// Finding 9: an existing -t file with content (a user's notes, a killed
// run's work file) is left as it is; the default work file serves.
TEST(Hostile, NamedWorkFileWithContentIsLeftAlone) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    std::string named = sc.Spool + "/sieve.tmp";
    WriteFile(named, "notes the sysop keeps\n");
    if (as == As::Mailer) Own(named, kMailer);
    testutil::RunResult r = testutil::Run(Argv(as, sc.Args({"-t" + named})), sc.Env());
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Unable to open " + named + "\nAttempting to use default work file.\n"))
        << r.Out;
    EXPECT_EQ(ReadFile(named), "notes the sysop keeps\n");
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

// Whether SIGIO waits for `pid` (pending for the process or a thread).
bool SigioPending(pid_t pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  for (const char* key : {"SigPnd:", "ShdPnd:"}) {
    size_t p = status.find(key);
    if (p == std::string::npos) continue;
    unsigned long long mask = std::strtoull(status.c_str() + p + std::strlen(key), nullptr, 16);
    if (mask & (1ull << (SIGIO - 1))) return true;
  }
  return false;
}

// A writer that opens the log for each line (binkd's way) opens it while the
// run holds its lease, between the last look at the size and the emptying:
// its open waits (the kernel signals the run), and once the lease is let go
// its line lands in the emptied log, kept, exactly once.
TEST(Hostile, WriterOpeningPerLineWaitsOnTheLease) {
  for (As as : Accounts()) {
    SCOPED_TRACE(AsName(as));
    Scene sc(as == As::Mailer);
    Background run;
    run.Start(Argv(as, sc.Args()), sc.Env(StopAt("lease", 1, sc.Log)), sc.Dir.File("out"));
    ASSERT_TRUE(run.Stopped()) << ReadFile(sc.Dir.File("out"));
    const std::string line =
        "+ " + testutil::DateText(0) + " 12:00:00 BINK opened for one line\r\n";
    pid_t writer = fork();
    if (writer == 0) {
      int fd = open(sc.Log.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(1);
      close(fd);
      _exit(0);
    }
    // The kernel's proof that the writer's open waits on the lease.
    bool waits = false;
    for (int i = 0; i < 2000 && !(waits = SigioPending(run.Pid)); ++i) usleep(10000);
    EXPECT_TRUE(waits) << "the writer's open did not wait on a lease";
    std::string out;
    EXPECT_EQ(run.Finish(out), 0) << out;
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string after = ReadFile(sc.Log);
    size_t at = after.find(line);
    ASSERT_NE(at, std::string::npos) << "the writer's line was lost";
    EXPECT_EQ(after.find(line, at + 1), std::string::npos) << "twice";
    EXPECT_EQ(after.erase(at, line.size()), sc.Cleaned);
    EXPECT_TRUE(safety::ListDir(sc.Temp).empty());
  }
}

}  // namespace
