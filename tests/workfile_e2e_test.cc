// The work file's own safety: a -t name never stands for a file the run
// makes or for a place another account chooses, and a run killed before
// its journal names the default work file leaves no file behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "injectorlib.h"
#include "safetyutil.h"
#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Lines whose cleaning under -0 does not depend on today's date: only the
// empty lines go.
std::string Undated(int n) {
  std::string log;
  for (int i = 0; i < n; ++i) {
    log += "+ 01 Jan 10:00:00 BINK  line " + std::to_string(i) + "\n";
    if (i % 5 == 2) log += "\n";
  }
  return log;
}

std::string WithoutEmpty(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out += line + "\n";
  return out;
}

// The log in mail/, TEMP in temp/.
struct Place {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Temp = Dir.File("temp");
  std::string Log = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  std::string Before = Undated(300);
  std::string Clean = WithoutEmpty(Before);
  Place() {
    mkdir(Mail.c_str(), 0755);
    mkdir(Temp.c_str(), 0755);
    WriteFile(Log, Before);
  }
  RunResult Go(std::vector<std::string> more = {}, std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + Log, "-0"};
    argv.insert(argv.end(), more.begin(), more.end());
    env.push_back("TEMP=" + Temp);
    return testutil::Run(argv, env, Dir.Path());
  }
  std::vector<std::string> KillAt(const std::string& call, long nth,
                                  const std::string& path = {}) const {
    std::vector<std::string> e = {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=" + call,
                                  "LOGSIEVE_FI_NTH=" + std::to_string(nth),
                                  "LOGSIEVE_FI_ACTION=sigkill"};
    if (!path.empty()) e.push_back("LOGSIEVE_FI_PATH=" + path);
    return e;
  }
};

// A -t name that is the journal beside the log, or the name the journal is
// written under before its rename, would have the journal put over the
// copy: after the emptying the log's content would have no name, and a
// crash would lose it. The name is refused like the log's own, and a kill
// after the emptying is settled by the next run with nothing lost.
TEST(NamedWorkFile, JournalNamesAreRefused) {
  for (const char* suffix : {"", ".new"}) {
    SCOPED_TRACE(std::string("the journal") + suffix);
    Place p;
    std::string named = p.Journal + suffix;
    RunResult r = p.Go({"-t" + named}, p.KillAt("write", 1, p.Log));
    EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Unable to open " + named + "\nAttempting to use default work file.\n"))
        << r.Out;
    RunResult next = p.Go();
    EXPECT_EQ(next.Exit, 0) << next.Out;
    EXPECT_TRUE(Has(next.Out, "Finished the run that was interrupted on ")) << next.Out;
    EXPECT_EQ(ReadFile(p.Log), p.Clean);
    EXPECT_FALSE(Exists(p.Journal));
    EXPECT_FALSE(Exists(p.Journal + ".new"));
    EXPECT_TRUE(safety::ListDir(p.Temp).empty());
  }
  // Undisturbed, the run cleans with the default work file and makes
  // nothing under the name.
  Place p;
  RunResult r = p.Go({"-t" + p.Journal});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Unable to open " + p.Journal + "\n")) << r.Out;
  EXPECT_EQ(ReadFile(p.Log), p.Clean);
  EXPECT_EQ(safety::ListDir(p.Mail), std::vector<std::string>{"mailer.log"});
}

// The calls of an undisturbed run, by name.
std::vector<std::pair<std::string, long>> CountCalls(const Place& p) {
  std::string file = p.Dir.File("counts");
  RunResult r = p.Go({}, {testutil::InjectorPreload(), "LOGSIEVE_FI_COUNT=" + file});
  std::vector<std::pair<std::string, long>> counts;
  if (r.Exit != 0) return counts;
  std::istringstream in(ReadFile(file));
  std::string name;
  long n;
  while (in >> name >> n) counts.emplace_back(name, n);
  return counts;
}

// Killed at every call up to the emptying of the log, the run leaves in
// TEMP only a work file that its journal names; before the journal names
// it, none at all. The next run then cleans the log and leaves nothing.
TEST(DefaultWorkFile, KillBeforeItsJournalLeavesNoFile) {
  std::vector<std::pair<std::string, long>> counts;
  {
    Place p;
    counts = CountCalls(p);
    ASSERT_FALSE(counts.empty());
    // This file system makes files without a name; else the test means little.
    int fd = open(p.Temp.c_str(), O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(fd, 0) << "no O_TMPFILE in " << p.Temp << ": " << strerror(errno);
    close(fd);
  }
  int unnamed_kills = 0;
  for (const auto& [call, n] : counts) {
    for (long i = 1; i <= n; ++i) {
      SCOPED_TRACE(call + " #" + std::to_string(i));
      Place p;
      RunResult r = p.Go({}, p.KillAt(call, i));
      if (r.Exit != 128 + SIGKILL) continue;  // a call after the run's end
      std::string log = ReadFile(p.Log);
      if (log != p.Before) continue;  // emptied: the recovery tests' part
      std::string journal = Exists(p.Journal) ? ReadFile(p.Journal) : std::string();
      for (const std::string& name : safety::ListDir(p.Temp))
        EXPECT_TRUE(Has(journal, "\nwork " + p.Temp + "/" + name + "\n"))
            << "a work file no journal names: " << name << "\n" << r.Out;
      unnamed_kills += journal.empty();
      RunResult next = p.Go();
      EXPECT_EQ(next.Exit, 0) << next.Out;
      EXPECT_EQ(ReadFile(p.Log), p.Clean);
      EXPECT_TRUE(safety::ListDir(p.Temp).empty());
      EXPECT_FALSE(Exists(p.Journal));
    }
  }
  // The calls before the journal were met: the work file's own among them.
  EXPECT_GE(unnamed_kills, 4);
}

// Root's -t file in a directory another account owns: that account swaps
// the directory on the way for a link to its own, over and over, while root
// runs. The walk takes no link there, and the file is opened and removed in
// the directory the walk holds: nothing ever lands in the attacker's.
TEST(NamedWorkFile, DirectorySwappedForALinkDuringTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack is on a run as root; needs root";
  Place p;
  ASSERT_EQ(chmod(p.Dir.Path().c_str(), 0755), 0);
  const std::string home = p.Dir.File("nobody"), real = home + "/dir", alt = home + "/alt",
                    attacker = p.Dir.File("attacker");
  for (const std::string& d : {home, real, attacker}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(chown(d.c_str(), testutil::kNobody, testutil::kNobody), 0);
  }
  ASSERT_EQ(symlink(attacker.c_str(), alt.c_str()), 0);
  ASSERT_EQ(lchown(alt.c_str(), testutil::kNobody, testutil::kNobody), 0);

  pid_t racer = fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    if (setresgid(testutil::kNobody, testutil::kNobody, testutil::kNobody) != 0 ||
        setresuid(testutil::kNobody, testutil::kNobody, testutil::kNobody) != 0)
      _exit(2);
    for (;;) renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
  }
  constexpr int kRuns = 300;
  int refused = 0, used = 0;
  for (int i = 0; i < kRuns && !HasFailure(); ++i) {
    RunResult r = p.Go({"-t" + real + "/work"});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    (Has(r.Out, "Unable to open ") ? refused : used)++;
    EXPECT_EQ(ReadFile(p.Log), p.Clean) << "run " << i;
    EXPECT_TRUE(safety::ListDir(attacker).empty()) << "run " << i << "\n" << r.Out;
    EXPECT_TRUE(safety::ListDir(p.Temp).empty()) << "run " << i;
  }
  kill(racer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(racer, &status, 0), racer);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the racer could not become uid 65534";
  // The real directory, under whichever name it is now, holds nothing.
  struct stat st;
  std::string now_real = lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? real : alt;
  EXPECT_TRUE(safety::ListDir(now_real).empty());
  std::printf("swap race: %d runs used the -t file, %d refused it\n", used, refused);
}

}  // namespace
