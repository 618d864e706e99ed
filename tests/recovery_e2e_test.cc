// Whole runs after a crash: a run killed by the fault injector at a chosen
// call, then the next run, which finds the journal beside the log and
// finishes the job, or leaves everything as it is and says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/crc32c.h"
#include "safetyutil.h"
#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string D(int days_ago) { return testutil::DateText(days_ago); }

// Old, low-level, recent and undated lines: -d14 -l3 -0 removes some of
// each kind. About 1.4 MB, so that the pass writes the log many times.
std::string MakeLog(int lines = 30000) {
  std::string log;
  const char sev[] = "!+*-#:";
  const int old = lines / 4;
  for (int i = 0; i < lines; ++i) {
    // In time order, as a mailer writes: 10 days ago down to 2.
    int age = i < old ? 30 : 10 - (i - old) * 9 / (lines - old);
    log += std::string(1, sev[i % 6]) + " " + D(age) + " 12:00:00 BINK  line " +
           std::to_string(i) + (i % 11 == 0 ? "   " : "") + "\r\n";
    if (i % 17 == 0) log += "\r\n";
    if (i % 23 == 0) log += "   detail of " + std::to_string(i) + "\r\n";
  }
  return log;
}

struct Scene {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string Log = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  std::vector<std::string> Opts = {"-d14", "-l3", "-0"};
  std::string Clean;  // what one undisturbed run leaves

  explicit Scene(const std::string& content = MakeLog()) {
    mkdir(Mail.c_str(), 0755);
    mkdir(Spool.c_str(), 0755);
    // The reference: one undisturbed run on a copy.
    std::string ref = Dir.File("ref.log");
    WriteFile(ref, content);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + ref};
    argv.insert(argv.end(), Opts.begin(), Opts.end());
    RunResult r = testutil::Run(argv, {"TEMP=" + Spool});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    Clean = ReadFile(ref);
    unlink(ref.c_str());
    WriteFile(Log, content);
  }
  RunResult Go(const std::vector<std::string>& env = {}, const std::string& work = {}) {
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + Log};
    argv.insert(argv.end(), Opts.begin(), Opts.end());
    if (!work.empty()) argv.push_back("-t" + work);
    std::vector<std::string> e = {"TEMP=" + Spool, "TMPDIR="};
    e.insert(e.end(), env.begin(), env.end());
    return testutil::Run(argv, e, Dir.Path());
  }
  // Killed before the nth call of `call` on the log.
  RunResult Kill(const std::string& call, int nth, const std::string& work = {}) {
    return Go({"LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=" + call,
               "LOGSIEVE_FI_NTH=" + std::to_string(nth), "LOGSIEVE_FI_PATH=/mailer.log",
               "LOGSIEVE_FI_ACTION=sigkill"},
              work);
  }
  std::vector<std::string> Files(const std::string& dir) const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string WorkFile() const {
    std::vector<std::string> f = Files(Spool);
    return f.size() == 1 ? Spool + "/" + f[0] : std::string();
  }
  void Append(const std::string& text) {
    int fd = open(Log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
};

// Only the log beside the log, nothing in the work place.
void ExpectNothingLeft(const Scene& sc) {
  EXPECT_EQ(sc.Files(sc.Mail), std::vector<std::string>{"mailer.log"});
  EXPECT_EQ(sc.Files(sc.Spool), std::vector<std::string>{});
}

// Killed after the emptying, in the pass, before the log's sync: the next
// run finishes the job and then cleans; the lines the mailer wrote in
// between stay, once.
TEST(Recovery, KilledRunIsFinishedByTheNextOne) {
  struct Case {
    const char* call;
    int nth;
  } cases[] = {{"write", 1}, {"write", 2}, {"write", 4}, {"write", 5}, {"fsync", 1}};
  for (const Case& c : cases) {
    for (bool mailer : {false, true}) {
      SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth) +
                   (mailer ? ", the mailer writes" : ""));
      Scene sc;
      RunResult r = sc.Kill(c.call, c.nth);
      ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
      ASSERT_TRUE(Exists(sc.Journal));
      std::string before = ReadFile(sc.Log);
      EXPECT_LE(before.size(), sc.Clean.size()) << "killed after the emptying";
      const std::string line = "+ " + D(0) + " 23:59:59 BINK  the mailer goes on\r\n";
      if (mailer) sc.Append(line);
      r = sc.Go();
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted on ")) << r.Out;
      EXPECT_TRUE(Has(r.Out, " finished without errors.")) << r.Out;
      // The mailer's line after all of the old content, once.
      EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean + (mailer ? line : ""))
          << "log is not what one run leaves, with the mailer's line after it";
      ExpectNothingLeft(sc);
    }
  }
}

// Killed before the emptying: the log is whole; the next run removes the
// copy and cleans as usual.
TEST(Recovery, KilledBeforeTheEmptyingLeavesOnlyLeftovers) {
  Scene sc;
  std::string before = ReadFile(sc.Log);
  RunResult r = sc.Kill("ftruncate", 1);
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == before);
  ASSERT_TRUE(Exists(sc.Journal));
  r = sc.Go();
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "had not yet emptied the log; its leftovers are removed.")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  ExpectNothingLeft(sc);
}

// With -t: the left-over -t file is the only copy; the next run with the
// same -t recovers from it instead of emptying it.
TEST(Recovery, NamedWorkFileHoldingTheCopyIsRecoveredNotEmptied) {
  Scene sc;
  std::string work = sc.Spool + "/work.tmp";
  RunResult r = sc.Kill("write", 2, work);
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  ASSERT_TRUE(Exists(work));
  r = sc.Go({}, work);
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "Unable to open")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  ExpectNothingLeft(sc);
}

// A crash during the recovery itself: the next run settles the journal the
// same way, and no line comes twice.
TEST(Recovery, CrashDuringRecoveryIsRecoveredWithoutDuplicates) {
  for (const char* call : {"write", "fsync", "ftruncate", "unlink"}) {
    for (int nth : {1, 2}) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
      Scene sc;
      ASSERT_EQ(sc.Kill("write", 3).Exit, 128 + SIGKILL);
      // The second run is killed in its recovery (or, when the recovery
      // needs fewer calls, later in its own cleaning).
      RunResult r = sc.Go({"LD_PRELOAD=" FAULTINJECT_LIB, std::string("LOGSIEVE_FI_CALL=") + call,
                           "LOGSIEVE_FI_NTH=" + std::to_string(nth),
                           std::string("LOGSIEVE_FI_PATH=") + sc.Dir.Path(),
                           "LOGSIEVE_FI_ACTION=sigkill"});
      EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
      r = sc.Go();
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean) << r.Out;
      EXPECT_EQ(sc.Files(sc.Mail), std::vector<std::string>{"mailer.log"});
      // A kill between the making of the second run's own work file and
      // its journal leaves that file, empty, where no journal names it.
      for (const std::string& f : sc.Files(sc.Spool))
        EXPECT_TRUE(ReadFile(sc.Spool + "/" + f).empty()) << f;
    }
  }
}

// A log edited by hand after the crash (one of the run's lines removed):
// the whole copy goes back, followed by the lines the walk did not match,
// and then this run cleans. Nothing of the former content is missing; a
// crash during that copy back is settled the same way.
TEST(Recovery, EditedLogGetsTheWholeCopyBack) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed during the copy back" : "undisturbed");
    Scene sc;
    ASSERT_EQ(sc.Kill("write", 3).Exit, 128 + SIGKILL);
    std::string log = ReadFile(sc.Log);
    size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    log.erase(first + 1, second - first);  // the second line goes
    WriteFile(sc.Log, log);
    RunResult r;
    if (crash) {
      r = sc.Go({"LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                 "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
      EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    }
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, crash ? "The log's former content is put back"
                                 : "The log was changed after the run that was interrupted"))
        << r.Out;
    std::string now = ReadFile(sc.Log);
    EXPECT_EQ(now.rfind(sc.Clean, 0), 0u) << "the cleaned content does not come first";
    ExpectNothingLeft(sc);
  }
}

// A break during the pass, and a crash during the copy back that follows:
// the journal said "restoring" first, so the next run finishes the copy
// back, with the mailer's lines, and then cleans.
TEST(Recovery, CrashDuringTheCopyBackAfterABreak) {
  for (int kill_at : {3, 4}) {
    SCOPED_TRACE("killed at write #" + std::to_string(kill_at) + " on the log");
    Scene sc;
    RunResult r = sc.Go({"LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigterm", "LOGSIEVE_FI_KILL=" + std::to_string(kill_at),
                         "LOGSIEVE_FI_APPEND=+ " + D(0) + " 23:59:59 BINK  mailer during the pass\r\n"});
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    ASSERT_TRUE(Exists(sc.Journal));
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nstate restoring\n")) << ReadFile(sc.Journal);
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "The log's former content is put back")) << r.Out;
    std::string log = ReadFile(sc.Log);
    const std::string line = "+ " + D(0) + " 23:59:59 BINK  mailer during the pass\r\n";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << "the mailer's line is lost";
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "the mailer's line twice";
    log.erase(at, line.size());
    EXPECT_TRUE(log == sc.Clean) << "log is not what one run leaves";
    ExpectNothingLeft(sc);
  }
}

// What cannot be settled safely is left as it is, named, with code 10.
TEST(Recovery, UnsettledJournalTouchesNothingAndEndsWith10) {
  enum What { NoWork, WorkChanged, Damaged, Symlink, Rotated };
  struct Case {
    const char* name;
    What what;
    const char* says;
  } cases[] = {
      {"work file gone", NoWork, "the work file it names is missing"},
      {"work file changed", WorkChanged, "the work file it names has changed since"},
      {"journal damaged", Damaged, "it is damaged"},
      {"journal a symlink", Symlink, "it cannot be trusted"},
      {"log rotated", Rotated, "it cannot be trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    ASSERT_EQ(sc.Kill("write", 2).Exit, 128 + SIGKILL);
    std::string work = sc.WorkFile();
    ASSERT_FALSE(work.empty());
    std::string copy = ReadFile(work);
    switch (c.what) {
      case NoWork: unlink(work.c_str()); break;
      case WorkChanged: {
        std::string w = copy;
        w[w.size() / 2] ^= 1;
        WriteFile(work, w);
        copy = w;
        break;
      }
      case Damaged: {
        std::string j = ReadFile(sc.Journal);
        j[j.size() / 2] ^= 1;
        WriteFile(sc.Journal, j);
        break;
      }
      case Symlink: {
        std::string real = sc.Dir.File("journal.real");
        ASSERT_EQ(rename(sc.Journal.c_str(), real.c_str()), 0);
        ASSERT_EQ(symlink(real.c_str(), sc.Journal.c_str()), 0);
        break;
      }
      case Rotated:
        ASSERT_EQ(rename(sc.Log.c_str(), (sc.Log + ".1").c_str()), 0);
        WriteFile(sc.Log, "+ " + D(0) + " 00:00:01 BINK  a new log\r\n");
        break;
    }
    std::string log = ReadFile(sc.Log);
    std::string journal = ReadFile(sc.Journal);
    RunResult r = sc.Go();
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "left by an interrupted run: " + std::string(c.says))) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Nothing was changed.")) << r.Out;
    EXPECT_TRUE(Has(r.Out, " finished with errors.")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "File name: " + sc.Journal + "\n")) << r.Out;
    // Named where the journal could be read.
    if (c.what == NoWork || c.what == WorkChanged) {
      EXPECT_TRUE(Has(r.Out, work)) << r.Out;
    }
    if (c.what != NoWork) {
      EXPECT_TRUE(ReadFile(work) == copy);
    }
    EXPECT_TRUE(ReadFile(sc.Log) == log);
    EXPECT_TRUE(ReadFile(sc.Journal) == journal);
    // And again: never 0 while the journal is unsettled.
    EXPECT_EQ(sc.Go().Exit, 10);
  }
}

// The journal with the lines of the given keys set to new values and its
// check line computed again, as anyone who may write the log's directory
// can make it.
std::string Forged(const std::string& journal,
                   const std::vector<std::pair<std::string, std::string>>& set) {
  std::string body = journal.substr(0, journal.rfind("check "));
  for (const auto& [key, value] : set) {
    size_t at = body.find("\n" + key + " ");
    EXPECT_NE(at, std::string::npos) << key;
    if (at == std::string::npos) continue;
    size_t end = body.find('\n', at + 1);
    body.replace(at + 1, end - at - 1, key + " " + value);
  }
  char check[16];
  std::snprintf(check, sizeof check, "%08x", platform::Crc32c(0, body.data(), body.size()));
  return body + "check " + check + "\n";
}

// A work file that is not the one the run made is never read, put back or
// deleted, whatever the journal says: one of the same bytes put in its
// place, a second name for it, the journal leading to it through a link.
// In either state, the run changes nothing and ends with 10.
TEST(Recovery, WorkFileNotTheOneTheRunMadeIsLeftAlone) {
  enum What { Swapped, HardLinked, LinkedDir };
  struct Case {
    const char* name;
    What what;
    const char* says;
  } cases[] = {
      {"another file of the same bytes in its place", Swapped,
       "the work file it names is not the one the run made"},
      {"a second name for it", HardLinked, "the work file it names is not the one the run made"},
      {"its directory named through a symbolic link", LinkedDir,
       "the work file it names is reached through a symbolic link"},
  };
  for (const Case& c : cases) {
    for (const char* state : {"emptied", "copied"}) {
      SCOPED_TRACE(std::string(c.name) + ", state " + state);
      Scene sc;
      ASSERT_EQ(sc.Kill("write", 2).Exit, 128 + SIGKILL);
      std::string work = sc.WorkFile();
      ASSERT_FALSE(work.empty());
      const std::string copy = ReadFile(work);
      std::string named = work;
      switch (c.what) {
        case Swapped:
          ASSERT_EQ(rename(work.c_str(), sc.Dir.File("aside").c_str()), 0);
          WriteFile(work, copy);
          break;
        case HardLinked:
          ASSERT_EQ(link(work.c_str(), sc.Dir.File("second").c_str()), 0);
          break;
        case LinkedDir:
          ASSERT_EQ(symlink(sc.Spool.c_str(), sc.Dir.File("spoolink").c_str()), 0);
          named = sc.Dir.File("spoolink") + work.substr(work.rfind('/'));
          break;
      }
      WriteFile(sc.Journal, Forged(ReadFile(sc.Journal), {{"work", named}, {"state", state}}));
      const std::string log = ReadFile(sc.Log);
      const std::string journal = ReadFile(sc.Journal);
      const std::vector<std::string> spool = sc.Files(sc.Spool);
      RunResult r = sc.Go();
      EXPECT_EQ(r.Exit, 10) << r.Out;
      EXPECT_TRUE(Has(r.Out, "left by an interrupted run: " + std::string(c.says) + ".\n"))
          << r.Out;
      EXPECT_TRUE(Has(r.Out, "It names the work file " + named + ",")) << r.Out;
      EXPECT_TRUE(Has(r.Out, "Nothing was changed.")) << r.Out;
      EXPECT_TRUE(ReadFile(sc.Log) == log);
      EXPECT_TRUE(ReadFile(work) == copy);
      EXPECT_EQ(ReadFile(sc.Journal), journal);
      EXPECT_EQ(sc.Files(sc.Spool), spool);
      if (c.what == Swapped) {
        EXPECT_TRUE(ReadFile(sc.Dir.File("aside")) == copy);
      }
      EXPECT_EQ(sc.Go().Exit, 10);
    }
  }
}

// The attack: the log's directory is root's, 0755, and an ACL lets the
// mailer's account write it. The mailer crashes a run of root's to get a
// genuine journal, puts its log back, and rewrites the journal to name a
// file in a directory of root's own as the work file, state copied, with
// that file's identity. Root's next run deletes nothing: the ACL makes it
// the mailer before anything is opened, and as the mailer the run cannot
// reach the file, let alone act on it.
TEST(Recovery, ForgedJournalBesideALogAnAclLetsTheMailerWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack is on root's files; needs root";
  Scene sc;
  ASSERT_EQ(chmod(sc.Dir.Path().c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(safety::Setfacl("u:" + std::to_string(testutil::kNobody) + ":rwx",
                                          sc.Mail));
  for (const std::string& p : {sc.Log, sc.Spool})
    ASSERT_EQ(chown(p.c_str(), testutil::kNobody, testutil::kNobody), 0) << p;
  const std::string secret = sc.Dir.File("secret"), victim = secret + "/victim";
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteFile(victim, "root's own\n");
  struct stat vs;
  ASSERT_EQ(stat(victim.c_str(), &vs), 0);

  const std::string before = ReadFile(sc.Log);
  RunResult r = sc.Kill("write", 1);
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  ASSERT_TRUE(Exists(sc.Journal));
  // The mailer's own moves, as uid 65534: its log back, the journal forged.
  const std::string saved = sc.Dir.File("saved.log"), forged = sc.Dir.File("forged");
  WriteFile(saved, before);
  WriteFile(forged, Forged(ReadFile(sc.Journal), {{"work", victim},
                                                  {"workdev", std::to_string(vs.st_dev)},
                                                  {"workino", std::to_string(vs.st_ino)},
                                                  {"workuid", "0"},
                                                  {"copied", "0"},
                                                  {"crc", "00000000"},
                                                  {"state", "copied"}}));
  for (const std::string& p : {saved, forged}) chmod(p.c_str(), 0644);
  for (const auto& [from, to] : {std::pair{saved, sc.Log}, std::pair{forged, sc.Journal}}) {
    RunResult cp = testutil::Run(testutil::AsNobodyCommand({"/bin/cp", from, to}));
    ASSERT_EQ(cp.Exit, 0) << "the mailer cannot write " << to << ": " << cp.Out;
  }
  const std::string journal = ReadFile(sc.Journal);

  r = sc.Go();
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Running as nobody (uid 65534), whom an ACL lets write the log's "
                         "directory.\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "left by an interrupted run: the work file it names cannot be opened "
                         "by this run's user.\n"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "Nothing was changed.")) << r.Out;
  ASSERT_TRUE(Exists(victim));
  EXPECT_EQ(ReadFile(victim), "root's own\n");
  EXPECT_TRUE(ReadFile(sc.Log) == before);
  EXPECT_EQ(ReadFile(sc.Journal), journal);
}

// TEMP unset: TMPDIR, then the current directory.
TEST(Recovery, WorkFileInTmpdirWhenTempIsUnset) {
  Scene sc;
  std::string tmpdir = sc.Dir.File("tmpdir");
  mkdir(tmpdir.c_str(), 0755);
  RunResult r = sc.Go({"TEMP=", "TMPDIR=" + tmpdir, "LD_PRELOAD=" FAULTINJECT_LIB,
                       "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=2",
                       "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
  ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
  EXPECT_EQ(sc.Files(tmpdir).size(), 1u);
  EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + tmpdir + "/logsieve"));
  r = sc.Go({"TEMP=", "TMPDIR=" + tmpdir});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  EXPECT_TRUE(sc.Files(tmpdir).empty());
}

// TEMP in memory, the log on disk: the work file is made beside the log,
// and the console says so; a -t file in memory is given up for it.
TEST(Recovery, WorkFileInMemoryGoesBesideTheLog) {
  SAFETY_NEED_MOUNTS();
  Scene sc;
  safety::Mount m;
  std::string mem = sc.Dir.File("mem");
  ASSERT_TRUE(m.Tmpfs(mem, "size=16m")) << strerror(errno);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "-t in memory" : "TEMP in memory");
    WriteFile(sc.Log, MakeLog());
    std::string t = mem + "/work.tmp";
    RunResult r = sc.Go({"TEMP=" + mem, "LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=2", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigkill"},
                        named ? t : std::string());
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    EXPECT_TRUE(Has(r.Out, mem + "/ is in memory; the work file is made beside the log instead: " +
                               sc.Mail + "/logsieve"))
        << r.Out;
    if (named) {
      EXPECT_TRUE(Has(r.Out, "Unable to open " + t + "\nAttempting to use default work file.\n"))
          << r.Out;
    }
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + sc.Mail + "/logsieve"));
    std::vector<std::string> inmem = sc.Files(mem);
    EXPECT_TRUE(inmem.empty() || (named && inmem == std::vector<std::string>{"work.tmp"}));
    unlink(t.c_str());
    r = sc.Go({"TEMP=" + mem});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
    ExpectNothingLeft(sc);
    EXPECT_TRUE(sc.Files(mem).empty());
  }
}

}  // namespace

namespace {

// Entries 30 to 1 days old in time order, a few of each level a day.
std::string OrderedLog() {
  std::string log;
  const char sev[] = "!+*-#:";
  for (int age = 30; age >= 1; --age)
    for (int i = 0; i < 200; ++i)
      log += std::string(1, sev[i % 6]) + " " + D(age) + " 12:00:00 BINK  line " +
             std::to_string(i) + (i % 17 == 0 ? "\r\n\r\n" : "\r\n");
  return log;
}

}  // namespace

// However TEMP is spelt (relative, doubled or "." or ".." components), the
// journal names the work file by its clean absolute name, and a run killed
// after the emptying is finished by the next.
TEST(Recovery, TempSpeltAnyWayIsRecorded) {
  for (const char* spelt : {"spool", "//spool", "/./spool", "/mail/../spool"}) {
    SCOPED_TRACE(spelt);
    Scene sc(OrderedLog());
    std::string temp = spelt[0] == '/' ? sc.Dir.Path() + spelt : spelt;
    RunResult r = sc.Go({"TEMP=" + temp, "LD_PRELOAD=" FAULTINJECT_LIB, "LOGSIEVE_FI_CALL=write",
                         "LOGSIEVE_FI_NTH=1", "LOGSIEVE_FI_PATH=/mailer.log",
                         "LOGSIEVE_FI_ACTION=sigkill"});
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    EXPECT_FALSE(Has(r.Out, "The journal cannot")) << r.Out;
    ASSERT_TRUE(Exists(sc.Journal));
    EXPECT_TRUE(Has(ReadFile(sc.Journal), "\nwork " + sc.Spool + "/logsieve"));
    EXPECT_LT(ReadFile(sc.Log).size(), sc.Clean.size()) << "killed after the emptying";
    r = sc.Go();
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted on ")) << r.Out;
    EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean) << "log is not what one run leaves";
    ExpectNothingLeft(sc);
  }
}

// A work file's name the journal cannot record (a control character in
// TEMP) is named as the cause, not the log's directory.
TEST(Recovery, AWorkNameTheJournalCannotTakeIsSaid) {
  Scene sc(OrderedLog());
  std::string temp = sc.Dir.File("t\tb");
  ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
  RunResult r = sc.Go({"TEMP=" + temp});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "The journal cannot name the work file, " + temp +
                             "/logsieve"))
      << r.Out;
  EXPECT_TRUE(Has(r.Out, "; a crash now would need it.\n")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "beside the log")) << r.Out;
  EXPECT_TRUE(ReadFile(sc.Log) == sc.Clean);
  EXPECT_TRUE(sc.Files(temp).empty());
  EXPECT_FALSE(Exists(sc.Journal));
}
