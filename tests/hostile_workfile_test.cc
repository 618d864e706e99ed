// -t work files that are not the run's own: one named by a second run at
// once, one with content already.
//
// Runs that must be caught at a chosen step are stopped there by the fault
// injector ("stop": SIGSTOP once the call is done) and continued by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostileutil.h"
#include "testutil.h"

namespace {

using namespace hostile;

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
    ASSERT_TRUE(testutil::HoldsFormerLog(ReadFile(named), sc.Before));

    std::vector<std::string> b_args = {"-f" + other, "-t" + named};
    testutil::RunResult b = testutil::Run(Argv(as, b_args), sc.Env());
    EXPECT_EQ(b.Exit, 0) << b.Out;
    EXPECT_TRUE(Has(b.Out, "Unable to open " + named + "\nAttempting to use default work file.\n"))
        << b.Out;
    EXPECT_EQ(ReadFile(other), safety::Cleaned(other_before, {}));
    EXPECT_TRUE(testutil::HoldsFormerLog(ReadFile(named), sc.Before)) << "the second run touched it";

    std::string out;
    EXPECT_EQ(a.Finish(out), 0) << out;
    EXPECT_EQ(ReadFile(sc.Log), sc.Cleaned);
    EXPECT_TRUE(Has(out, "Kept 40 of 71 lines (")) << out;
    EXPECT_FALSE(Exists(named));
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

}  // namespace
