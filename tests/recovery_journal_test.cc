// A journal the next run cannot settle, a work file it did not make, a
// journal forged beside the log: the run touches nothing and says why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/crc32c.h"
#include "recoveryutil.h"
#include "safetyutil.h"
#include "testutil.h"

namespace {

using namespace recovery;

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

}  // namespace
