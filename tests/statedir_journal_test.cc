// The journal where the log's directory takes no new files: in the run's
// state directory, found there by the next run and trusted on the same
// terms as beside the log; the work file's place without TEMP; work files
// earlier runs left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "recoveryutil.h"
#include "testutil.h"

namespace {

using namespace recovery;
using testutil::kNobody;

// The state directory's name for a log: its path without the first "/",
// "-" escaped, then "/" written as "-".
std::string Escaped(const std::string& path) {
  std::string out;
  for (char c : path.substr(1)) {
    if (c == '-')
      out += "\\x2d";
    else
      out += c == '/' ? '-' : c;
  }
  return out + ".logsieve";
}

void Own(const std::string& path, uid_t uid) {
  ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path;
}

// A log the mailer's account (uid 65534) writes in a directory root owns,
// as /var/log/binkd.log is, and that account's home for its state.
struct Owned {
  Scene Sc;
  std::string Home = Sc.Dir.File("home");
  std::string State = Home + "/.local/state/logsieve";
  std::string Journal = State + "/" + Escaped(Sc.Log);

  Owned() {
    EXPECT_EQ(chmod(Sc.Dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(Home.c_str(), 0755), 0);
    Own(Home, kNobody);
    Own(Sc.Log, kNobody);
    Own(Sc.Spool, kNobody);
  }
  std::vector<std::string> Argv() const {
    std::vector<std::string> a = {LOGSIEVE_BIN, "-f" + Sc.Log};
    a.insert(a.end(), Sc.Opts.begin(), Sc.Opts.end());
    return testutil::AsNobodyCommand(a);
  }
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    std::vector<std::string> e = {"TEMP=" + Sc.Spool, "TMPDIR=", "HOME=" + Home,
                                  "XDG_STATE_HOME=", "STATE_DIRECTORY="};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  RunResult Go(std::vector<std::string> more = {}) const {
    return testutil::RunApart(Argv(), Env(std::move(more)), Sc.Dir.Path());
  }
  // Killed in the pass, after the emptying: the log's content is in the
  // work file alone.
  RunResult Kill() const {
    return Go({testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
               "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
  }
};

TEST(StateJournal, CrashInAStateDirectoryIsRecovered) {
  Owned o;
  RunResult r = o.Kill();
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out << r.Err;
  struct stat st;
  ASSERT_EQ(stat(o.Journal.c_str(), &st), 0) << o.Journal;
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(o.State.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(Has(ReadFile(o.Journal), "\nwork " + o.Sc.Spool + "/logsieve"));
  EXPECT_EQ(o.Sc.Files(o.Sc.Mail), std::vector<std::string>{"mailer.log"});
  EXPECT_NE(ReadFile(o.Sc.Log), o.Sc.Clean);

  r = o.Go();
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Err, "Found " + o.Journal + ": a run was interrupted on ")) << r.Err;
  EXPECT_EQ(ReadFile(o.Sc.Log), o.Sc.Clean);
  EXPECT_FALSE(Exists(o.Journal));
  ExpectNothingLeft(o.Sc);

  // A clean run has nothing to say of journals or work files.
  r = o.Go();
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_FALSE(Has(r.Err, "journal")) << r.Err;
  EXPECT_FALSE(Has(r.Err, "work file")) << r.Err;
}

// XDG_STATE_HOME and systemd's STATE_DIRECTORY (its first path) name the
// state directory before HOME does.
TEST(StateJournal, StateDirectoryFromTheEnvironment) {
  struct Case {
    const char* Name;
    const char* Var;
    const char* After;  // what the variable holds after the directory
    const char* Below;  // the journal's directory below it
  };
  for (const Case& c : {Case{"XDG", "XDG_STATE_HOME=", "", "/logsieve"},
                        Case{"systemd", "STATE_DIRECTORY=", ":/nowhere", ""}}) {
    SCOPED_TRACE(c.Name);
    Owned o;
    std::string dir = o.Sc.Dir.File("state");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Own(dir, kNobody);
    std::string var = std::string(c.Var) + dir + c.After;
    RunResult r = o.Go({var, testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write",
                        "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=/mailer.log",
                        "LOGSIEVE_FI_ACTION=sigkill"});
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out << r.Err;
    std::string journal = dir + c.Below + "/" + Escaped(o.Sc.Log);
    EXPECT_TRUE(Exists(journal)) << journal;
    EXPECT_FALSE(Exists(o.State));
    r = o.Go({var});
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(ReadFile(o.Sc.Log), o.Sc.Clean);
    EXPECT_FALSE(Exists(journal));
    ExpectNothingLeft(o.Sc);
  }
}

// A journal in the state directory that another account could have put
// there or changed is not acted on: the run stops with the log as it is.
TEST(StateJournal, PlantedOrLinkedJournalIsRefused) {
  struct Case {
    const char* Name;
    void (*Spoil)(const Owned& o);
    const char* Why;
  };
  const Case cases[] = {
      {"another owner",
       [](const Owned& o) {
         Own(o.Journal, kNobody - 1);
         ASSERT_EQ(chmod(o.Journal.c_str(), 0644), 0);
       },
       "owned by another user"},
      {"a symbolic link",
       [](const Owned& o) {
         std::string real = o.Sc.Dir.File("elsewhere.logsieve");
         ASSERT_EQ(rename(o.Journal.c_str(), real.c_str()), 0);
         ASSERT_EQ(symlink(real.c_str(), o.Journal.c_str()), 0);
       },
       "reached through a symbolic link"},
      {"a hard link",
       [](const Owned& o) {
         ASSERT_EQ(link(o.Journal.c_str(), o.Sc.Dir.File("second").c_str()), 0);
       },
       "more than one link"},
      {"a directory others may write", [](const Owned& o) { chmod(o.State.c_str(), 0770); },
       "in a state directory that is writable by other users"},
  };
  for (const Case& c : cases) {
    for (bool marked : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (marked ? ", the log marked" : ""));
      Owned o;
      RunResult r = o.Kill();
      ASSERT_EQ(r.Exit, 128 + SIGKILL);
      // Without the log's mark, the state directory is where the next run looks.
      if (!marked) removexattr(o.Sc.Log.c_str(), "user.logsieve.journal");
      c.Spoil(o);
      std::string before = ReadFile(o.Sc.Log);
      r = o.Go();
      EXPECT_EQ(r.Exit, 10) << r.Out << r.Err;
      EXPECT_TRUE(Has(r.Err, "Found " + o.Journal + ", left by an interrupted run: it cannot be "
                             "trusted (" + c.Why + ").")) << r.Err;
      EXPECT_EQ(ReadFile(o.Sc.Log), before);
      EXPECT_EQ(o.Sc.Files(o.Sc.Spool).size(), 1u);
    }
  }
}

// Neither the log's directory nor a state directory takes the journal:
// said once, on standard error, with what to make writable and where the
// work file is; the run goes on.
TEST(StateJournal, NoPlaceIsSaidOnce) {
  Owned o;
  Own(o.Home, 0);
  RunResult r = o.Go();
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(ReadFile(o.Sc.Log), o.Sc.Clean);
  std::string said = "No journal can be kept: neither the log's directory, " + o.Sc.Mail +
                     ", nor the state directory " + o.State +
                     " (it cannot be made: Permission denied) takes it for uid 65534; make one "
                     "of them writable for it. A crash now would need the work file, " +
                     o.Sc.Spool + "/logsieve";
  EXPECT_TRUE(Has(r.Err, said)) << r.Err;
  EXPECT_EQ(r.Err.find("No journal"), r.Err.rfind("No journal")) << r.Err;
}

// Root's run without TEMP or TMPDIR, started in root's private home, takes
// the log's owner's identity: the work file goes where the journal does,
// beside the log, instead of failing in a directory that owner cannot
// write. Started in "/", it does not go there either.
TEST(WorkPlace, WithoutTempTheJournalsPlace) {
  for (bool in_root : {false, true}) {
    SCOPED_TRACE(in_root ? "cwd /" : "cwd private");
    Scene sc;
    ASSERT_EQ(chmod(sc.Dir.Path().c_str(), 0755), 0);
    std::string cwd = in_root ? "/" : sc.Dir.File("root-home");
    if (!in_root) {
      ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
      Own(sc.Mail, kNobody);
      Own(sc.Log, kNobody);
    }
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + sc.Log};
    argv.insert(argv.end(), sc.Opts.begin(), sc.Opts.end());
    std::vector<std::string> kill = {"TEMP=", "TMPDIR=", testutil::InjectorPreload(),
                                     "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                                     "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"};
    RunResult r = testutil::RunApart(argv, kill, cwd);
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out << r.Err;
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + sc.Mail + "/logsieve"));
    r = testutil::RunApart(argv, {"TEMP=", "TMPDIR="}, cwd);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(ReadFile(sc.Log), sc.Clean);
    EXPECT_EQ(sc.Files(sc.Mail), std::vector<std::string>{"mailer.log"});
  }
}

// The line that says the run took another identity is on standard error
// too when the run fails, so that a cron job that throws standard output
// away still mails it.
TEST(WorkPlace, IdentityLineOnStandardErrorWhenTheRunFails) {
  Scene sc;
  ASSERT_EQ(chmod(sc.Dir.Path().c_str(), 0755), 0);
  Own(sc.Mail, kNobody);
  RunResult r = testutil::RunApart({LOGSIEVE_BIN, "-f" + sc.Log, "-d14"}, {"TEMP=" + sc.Spool});
  EXPECT_EQ(r.Exit, 10) << r.Out << r.Err;
  EXPECT_TRUE(Has(r.Err, "Error 5 - FILE ACCESS DENIED.")) << r.Err;
  EXPECT_TRUE(Has(r.Err, "Running as nobody (uid 65534), the owner of the log's directory.\n"))
      << r.Err;
}

// Work files an earlier run left in the work place, named by no journal:
// said once with their sizes and ages, and left. A file another run holds,
// one a journal names and one of another name are not.
TEST(Leftovers, SaidOnceAndLeft) {
  Scene sc("+ " + D(3) + " 10:00:00 BINK  dated line\r\n");
  std::string left = sc.Spool + "/logsieveAb12Cd", named,
              held = sc.Spool + "/logsieveHeld01", other = sc.Spool + "/logsieve.keep";
  for (const std::string& f : {left, held, other}) {
    WriteFile(f, "+ " + D(3) + " 10:00:00 BINK  copied line\r\n");
    time_t then = time(nullptr) - 3 * 86400 - 60;
    struct timeval old[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(utimes(f.c_str(), old), 0);
  }
  int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  // Another log's run, killed after its emptying: its journal beside this
  // log names its work file, an old one by now.
  std::string other_log = sc.Mail + "/other.log";
  WriteFile(other_log, MakeLog());
  RunResult k = testutil::Run({LOGSIEVE_BIN, "-f" + other_log, "-d14"},
                              {"TEMP=" + sc.Spool, testutil::InjectorPreload(),
                               "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                               "LOGSIEVE_FI_PATH=/other.log", "LOGSIEVE_FI_ACTION=sigkill"});
  ASSERT_EQ(k.Exit, 128 + SIGKILL) << k.Out;
  for (const std::string& f : sc.Files(sc.Spool))
    if (f.size() == 14 && sc.Spool + "/" + f != left && sc.Spool + "/" + f != held)
      named = sc.Spool + "/" + f;
  ASSERT_TRUE(Has(ReadFile(sc.Mail + "/.other.log.logsieve"), "\nwork " + named + "\n"));
  struct timeval old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
  ASSERT_EQ(utimes(named.c_str(), old), 0);
  RunResult r = testutil::RunApart({LOGSIEVE_BIN, "-f" + sc.Log, "-d14"}, {"TEMP=" + sc.Spool});
  close(fd);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  size_t size = ReadFile(left).size();
  EXPECT_EQ(r.Err, sc.Log + ":\n"
                   "Work files that earlier runs left, named by no journal, may hold a log's "
                   "former content: " + left + " (" + std::to_string(size) +
                   " bytes, 3 days old). They are left as they are.\n");
  for (const std::string& f : {left, named, held, other}) EXPECT_TRUE(Exists(f)) << f;
}

}  // namespace
