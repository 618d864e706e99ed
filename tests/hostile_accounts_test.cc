// Root's run in the mailer's surroundings: links the mailer's account
// plants, the identity root takes on, the directories it refuses. Each
// attack must leave its victim untouched and create nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "hostileutil.h"
#include "testutil.h"

namespace {

using namespace hostile;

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
    std::vector<std::string> entries;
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
    for (const std::string& entry : c.entries) {
      ASSERT_NO_FATAL_FAILURE(safety::Setfacl(entry, sc.Mail));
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

}  // namespace
