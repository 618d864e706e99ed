// Mailers writing the log during a run, as real processes: one that opens
// the log for each line, one that keeps it open in append mode, one that
// writes at its own offset; and a rotation. Each writer writes a batch while
// the run is stopped by the fault injector at a chosen step, so the moment
// is the same on every run. Every line a writer writes must be in the log
// once, whole, in its order, after all the lines the run keeps, and the kept
// lines must be byte for byte those of a run alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "injectorlib.h"
#include "livewriterutil.h"
#include "safetyutil.h"
#include "testutil.h"

namespace {

using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::vector<std::string> kOpts = {"-d14", "-0"};
using live::kBatch;

// A log, its temp directory and the run's arguments.
struct Scene {
  TempDir Dir;
  std::string Log = Dir.File("mailer.log");
  std::string Temp = Dir.File("temp");
  std::string Original = live::BusyLog();
  Scene() {
    mkdir(Temp.c_str(), 0755);
    WriteFile(Log, Original);
  }
  std::vector<std::string> Argv(std::vector<std::string> opts = kOpts) const {
    opts.insert(opts.begin(), {safety::Bin(), "-f" + Log});
    return opts;
  }
  std::vector<std::string> Env(std::vector<std::string> more) const {
    more.push_back("TEMP=" + Temp);
    return more;
  }
  bool NoWorkFile() const { return safety::ListDir(Temp).empty(); }
  // No journal or other file of the run's beside the log.
  bool NothingBeside() const {
    for (const std::string& n : safety::ListDir(Dir.Path()))
      if (n[0] == '.') return false;
    return true;
  }
};

// A batch written while the run is stopped. A writer that keeps the log open
// never waits, so the batch is in before the run goes on; one that opens the
// log for each line may wait on the run's lease, so the run goes on first.
void WriteBatch(live::Writer& w, live::Run& run, bool opens_per_line) {
  w.Send(kBatch);
  if (opens_per_line) run.Continue();
  EXPECT_TRUE(w.Done()) << "the writer failed";
}

const live::Moment kMoments[] = {
    {"DuringTheCopy", "read", 1},      // the first block is copied, the rest to come
    {"BeforeTheEmptying", "lease", 1}, // the last look at the size is taken
    {"AtTheEmptying", "ftruncate", 1}, // the log was just emptied
    {"DuringThePass", "write", 3},     // two blocks of the kept lines are back
};

class AtMoment : public testing::TestWithParam<live::Case> {};

TEST_P(AtMoment, EveryLineOnceInOrderAfterTheKeptLines) {
  const live::Case c = GetParam();
  Scene sc;
  std::string cleaned = safety::Cleaned(sc.Original, kOpts);
  live::Writer w(c.Mode, sc.Log, "A");
  live::Run run(sc.Argv(), sc.Env(live::StopAt(c.At.Call, c.At.Nth, sc.Log)), sc.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  WriteBatch(w, run, std::string(c.Mode) == "per-line");
  EXPECT_EQ(run.Finish(), 0) << run.Out() << run.Err();
  w.Send(kBatch);  // and once the run is over
  EXPECT_TRUE(w.Done());
  EXPECT_EQ(w.End(), 0);
  live::ExpectWritersKept(ReadFile(sc.Log), cleaned, {{"A", w.Written()}});
  EXPECT_TRUE(sc.NoWorkFile());
  EXPECT_TRUE(sc.NothingBeside());
}

INSTANTIATE_TEST_SUITE_P(LiveWriter, AtMoment, testing::ValuesIn(live::CasesAt(kMoments)),
                         live::CaseName);

// New Year's night: the run at half past midnight on 1 January, the log's
// last lines of 18 to 31 December, the writer's of 1 January during the
// pass. The next night's run (-d7) must still find the writer's lines below
// December's and keep them all.
class NewYear : public testing::TestWithParam<const char*> {};

const char* FakeTimeLib() {
  static const char* const kPlaces[] = {
      "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
      "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
      "/usr/lib/faketime/libfaketime.so.1",
  };
  for (const char* p : kPlaces)
    if (access(p, R_OK) == 0) return p;
  return nullptr;
}

// `n` lines on each of the days `first` to `last` of `month`.
std::string Days(int first, int last, const char* month, int n, const std::string& tag) {
  std::string out;
  char head[32];
  for (int d = first; d <= last; ++d) {
    std::snprintf(head, sizeof head, "+ %02d %s 12:00:00 BINK ", d, month);
    for (int i = 0; i < n; ++i) out += head + tag + " " + std::to_string(i) + "\r\n";
  }
  return out;
}

// What a run alone leaves of `log` at the fake clock `env`.
std::string CleanedAt(const std::string& log, const std::vector<std::string>& opts,
                      const std::vector<std::string>& env) {
  TempDir ref;
  WriteFile(ref.File("ref.log"), log);
  std::vector<std::string> argv = {safety::Bin(), "-f" + ref.File("ref.log")};
  argv.insert(argv.end(), opts.begin(), opts.end());
  std::vector<std::string> all = env;
  all.push_back("TEMP=" + ref.Path());
  testutil::RunResult r = testutil::Run(argv, all);
  EXPECT_EQ(r.Exit, 0) << r.Out;
  return ReadFile(ref.File("ref.log"));
}

TEST_P(NewYear, WritersLinesOfTheFirstStayBelowDecember) {
  const char* lib = FakeTimeLib();
  ASSERT_NE(lib, nullptr) << "libfaketime is missing: install Debian's faketime package";
  const std::vector<std::string> night = {std::string("LD_PRELOAD=") + lib,
                                          "FAKETIME=@2027-01-01 00:30:00", "TZ=UTC"};
  const std::vector<std::string> next = {std::string("LD_PRELOAD=") + lib,
                                         "FAKETIME=@2027-01-02 00:30:00", "TZ=UTC"};
  const std::vector<std::string> opts = {"-d20", "-0"};
  Scene sc;
  sc.Original = Days(1, 30, "Nov", 1000, "autumn") + Days(18, 31, "Dec", 2000, "december");
  WriteFile(sc.Log, sc.Original);
  std::string cleaned = CleanedAt(sc.Original, opts, night);
  ASSERT_NE(cleaned.find("+ 18 Dec"), std::string::npos) << "December must be kept";

  live::Writer w(GetParam(), sc.Log, "NY", night);
  std::vector<std::string> env = live::StopAt("write", 3, sc.Log);
  env[0] = std::string("LD_PRELOAD=") + lib + " " + testutil::InjectorPath();
  env.insert(env.end(), night.begin() + 1, night.end());
  live::Run run(sc.Argv(opts), sc.Env(env), sc.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  WriteBatch(w, run, std::string(GetParam()) == "per-line");
  EXPECT_EQ(run.Finish(), 0) << run.Out() << run.Err();
  EXPECT_EQ(w.End(), 0);
  std::string first = ReadFile(sc.Log);
  ASSERT_NE(first.find("+ 01 Jan"), std::string::npos) << "the writer's clock is not faked";
  live::ExpectWritersKept(first, cleaned, {{"NY", w.Written()}});

  testutil::RunResult again = testutil::Run(sc.Argv({"-d7", "-0"}), sc.Env(next));
  EXPECT_EQ(again.Exit, 0) << again.Out;
  live::ExpectWritersKept(ReadFile(sc.Log), CleanedAt(cleaned, {"-d7", "-0"}, next),
                          {{"NY", w.Written()}});
}

INSTANTIATE_TEST_SUITE_P(LiveWriter, NewYear, testing::Values("per-line", "held"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "per-line" ? "PerLine" : "Held";
                         });

// A writer at its own offset, open before the run: the run does not empty
// the log, ends with 10 and names the program and its pid; the log is as the
// writer left it, the work file gone.
TEST(LiveWriter, WriterWithoutAppendModeIsRefused) {
  Scene sc;
  live::Writer w("non-append", sc.Log, "N");
  // Stopped as soon as it has the log open, before any look it may take.
  live::Run run(sc.Argv(), sc.Env(live::StopAt("open", 1, sc.Log)), sc.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  WriteBatch(w, run, false);
  EXPECT_EQ(run.Finish(), 10) << run.Out() << run.Err();
  std::string said = run.Out() + run.Err();
  EXPECT_TRUE(Has(said, "live_writer")) << said;
  EXPECT_TRUE(Has(said, std::to_string(w.Pid()))) << said;
  EXPECT_FALSE(Has(said, "The former content of the log is kept in")) << said;
  EXPECT_EQ(w.End(), 0);
  live::ExpectWritersKept(ReadFile(sc.Log), sc.Original, {{"N", kBatch}});
  EXPECT_TRUE(sc.NoWorkFile());
  EXPECT_TRUE(sc.NothingBeside());
}

// A writer that had append mode at every look the run took and drops it
// after the emptying, writing at its old offset: the run warns on standard
// error, ends 0, and loses neither a kept line nor one of the writer's.
TEST(LiveWriter, WriterDroppingAppendModeAfterTheEmptyingIsWarned) {
  Scene sc;
  live::Writer w("late-non-append", sc.Log, "L");
  live::Run run(sc.Argv(), sc.Env(live::StopAt("ftruncate", 1, sc.Log)), sc.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  WriteBatch(w, run, false);
  EXPECT_EQ(run.Finish(), 0) << run.Out() << run.Err();
  EXPECT_EQ(w.End(), 0);
  const std::string warning =
      "A program writes " + sc.Log + " without append mode: its lines may be lost.\n";
  EXPECT_TRUE(Has(run.Err(), warning)) << "stderr: " << run.Err();
  EXPECT_FALSE(Has(run.Out(), warning)) << "stdout: " << run.Out();
  live::ExpectWritersKept(ReadFile(sc.Log), safety::Cleaned(sc.Original, kOpts),
                          {{"L", kBatch}}, /*after_kept=*/false, /*skip_nuls=*/true);
  EXPECT_TRUE(sc.NoWorkFile());
  EXPECT_TRUE(sc.NothingBeside());
}

// The log rotated during the copy (mv log log.1; : > log): exit 10, no work
// file left behind and none named, log.1 the original.
TEST(LiveWriter, RotationDuringTheCopy) {
  Scene sc;
  live::Run run(sc.Argv(), sc.Env(live::StopAt("read", 1, sc.Log)), sc.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  std::string rotated = sc.Log + ".1";
  ASSERT_EQ(rename(sc.Log.c_str(), rotated.c_str()), 0);
  WriteFile(sc.Log, "");
  EXPECT_EQ(run.Finish(), 10) << run.Out() << run.Err();
  std::string said = run.Out() + run.Err();
  EXPECT_FALSE(Has(said, "The former content of the log is kept in")) << said;
  EXPECT_TRUE(ReadFile(rotated) == sc.Original) << "log.1 changed";
  EXPECT_EQ(ReadFile(sc.Log), "");
  EXPECT_TRUE(sc.NoWorkFile()) << safety::ListDir(sc.Temp)[0];
  EXPECT_TRUE(sc.NothingBeside());
}

}  // namespace
