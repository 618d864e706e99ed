// Where the work file is a clone (XFS and btrfs on loop images) the pass
// reads the log's own bytes and writes its lines over them from the start;
// the lines writers append meanwhile go right after them at the end. The
// log must be what a run that empties it leaves, and every writer's line
// there once, whole, in its order, after the kept lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "livewriterutil.h"
#include "loopimage.h"
#include "safetyutil.h"
#include "testutil.h"

namespace {

using loopimage::Fs;
using loopimage::Image;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

const std::vector<std::string> kOpts = {"-d14", "-0"};

// A log and TEMP on an image, mounted by the test (LOOP_IMAGE_MOUNT).
struct OnImage {
  TempDir Dir;
  Image Disk;
  std::string Mnt = Dir.File("disk"), Log = Mnt + "/mailer.log", Temp = Mnt + "/temp";
  void Fill(const std::string& content) {
    mkdir(Temp.c_str(), 0755);
    WriteFile(Log, content);
  }
  std::vector<std::string> Argv(const std::vector<std::string>& opts = kOpts) const {
    std::vector<std::string> a = {safety::Bin(), "-f" + Log};
    a.insert(a.end(), opts.begin(), opts.end());
    return a;
  }
};

// The injector's count of the calls named `call` on the log.
long Calls(const std::string& counts, const std::string& call) {
  std::string text = "\n" + ReadFile(counts);
  size_t at = text.find("\n" + call + " ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + call.size() + 2);
}

// A log whose lines the pass can only shorten is rewritten in place: never
// emptied, no line appended to it, one cut at the end. One whose output may
// grow (a last line without its end, a shorter line end than the first
// line's) is emptied and written again as where nothing clones. Either way
// the log is what that run leaves, byte for byte. Without an age cut the
// learning stops following the lines early: it still sees how the log ends.
TEST(InPlace, TheLogIsRewrittenWhereItIsWhenNoLineGrows) {
  LOOP_IMAGES_NEEDED();
  const std::string plain = live::BusyLog();
  const std::string lf = safety::Lines(3000, 40, "\n", "old") + safety::Lines(3000, 5, "\n");
  struct Case {
    const char* name;
    std::string content;
    bool in_place;
  } cases[] = {
      {"CR LF lines", plain, true},
      {"LF lines among CR LF ones after the first", "+ a\r\n" + safety::Lines(2000, 3, "\n"), false},
      {"a last line without its end", plain + "+ unfinished", false},
      {"LF lines", lf, true},
      {"LF lines, the last without its end", lf + "+ unfinished", false},
  };
  const std::vector<std::string> opt_sets[] = {kOpts, {"-l6"}};
  for (Fs fs : {Fs::Xfs, Fs::Btrfs}) {
    for (const Case& c : cases) {
      for (const std::vector<std::string>& opts : opt_sets) {
        SCOPED_TRACE(std::string(loopimage::NameOf(fs)) + ": " + c.name + ", " + opts[0]);
        OnImage on;
        LOOP_IMAGE_MOUNT(on.Disk, fs, on.Dir.File("disk.img"), on.Mnt);
        on.Fill(c.content);
        const std::string counts = on.Dir.File("counts");
        testutil::RunResult r = testutil::Run(
            on.Argv(opts), {"TEMP=" + on.Temp, testutil::InjectorPreload(),
                            "LOGSIEVE_FI_COUNT=" + counts, "LOGSIEVE_FI_PATH=" + on.Log});
        EXPECT_EQ(r.Exit, 0) << r.Out;
        EXPECT_TRUE(ReadFile(on.Log) == safety::Cleaned(c.content, opts))
            << "the log is not what an emptying run leaves\n" << r.Out;
        if (c.in_place) {
          EXPECT_GT(Calls(counts, "pwrite"), 0) << "the pass did not write in place";
          EXPECT_EQ(Calls(counts, "write"), 0) << "the pass appended to the log";
          EXPECT_EQ(Calls(counts, "ftruncate"), 1) << "the log was emptied, or cut twice";
        } else {
          EXPECT_GT(Calls(counts, "write"), 0) << "the log was not written again";
        }
      }
    }
  }
}

// The removed lines go to the archive as where the log is emptied: the log
// and the archive both as that run leaves them.
TEST(InPlace, TheArchiveTakesTheSameLines) {
  LOOP_IMAGES_NEEDED();
  const std::string content = live::BusyLog();
  TempDir ref;
  WriteFile(ref.File("mailer.log"), content);
  testutil::RunResult r0 =
      testutil::Run({safety::Bin(), "-f" + ref.File("mailer.log"), "-d14", "-0",
                     "-a" + ref.File("old.log")},
                    {"TEMP=" + ref.Path()});
  ASSERT_EQ(r0.Exit, 0) << r0.Out;
  OnImage on;
  LOOP_IMAGE_MOUNT(on.Disk, Fs::Xfs, on.Dir.File("disk.img"), on.Mnt);
  on.Fill(content);
  const std::string counts = on.Dir.File("counts");
  std::vector<std::string> argv = on.Argv();
  argv.push_back("-a" + on.Mnt + "/old.log");
  testutil::RunResult r = testutil::Run(
      argv, {"TEMP=" + on.Temp, testutil::InjectorPreload(), "LOGSIEVE_FI_COUNT=" + counts,
             "LOGSIEVE_FI_PATH=" + on.Log});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_GT(Calls(counts, "pwrite"), 0) << "the pass did not write in place";
  EXPECT_TRUE(ReadFile(on.Log) == ReadFile(ref.File("mailer.log")));
  EXPECT_TRUE(ReadFile(on.Mnt + "/old.log") == ReadFile(ref.File("old.log")));
}

// A rotation that copies the log and cuts it during the pass: the log is
// left as the rotation left it, its new line in it, and the clone, the
// former log, is kept and named.
TEST(InPlace, ALogCutDuringThePassIsLeftAndTheCloneKept) {
  LOOP_IMAGES_NEEDED();
  const std::string content = live::BusyLog();
  OnImage on;
  LOOP_IMAGE_MOUNT(on.Disk, Fs::Xfs, on.Dir.File("disk.img"), on.Mnt);
  on.Fill(content);
  // Opened before the run, as a rotation's descriptor held meanwhile: an
  // open during the run would wait for the run's lease.
  int fd = open(on.Log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  std::vector<std::string> env = live::StopAt("pwrite", 2, on.Log);
  env.push_back("TEMP=" + on.Temp);
  live::Run run(on.Argv(), env, on.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  const std::string fresh = "+ 03 Jan 00:00:00 BINK the first line after the rotation\r\n";
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ASSERT_EQ(write(fd, fresh.data(), fresh.size()), static_cast<ssize_t>(fresh.size()));
  close(fd);
  EXPECT_EQ(run.Finish(), 10) << run.Out() << run.Err();
  EXPECT_EQ(ReadFile(on.Log), fresh);
  EXPECT_TRUE(testutil::Has(run.Out() + run.Err(), "cut short by another program"));
  std::vector<std::string> kept = safety::ListDir(on.Temp);
  ASSERT_EQ(kept.size(), 1u) << "the clone was not kept";
  EXPECT_TRUE(ReadFile(on.Temp + "/" + kept[0]) == content) << "the kept file is not the former log";
}

// Before the pass, during it, after its last line is on disk, at the cut.
const live::Moment kMoments[] = {
    {"BeforeThePass", "lease", 1},
    {"DuringThePass", "pwrite", 2},
    {"AfterThePass", "fsync", 1},
    {"AtTheCut", "ftruncate", 1},
};

class WriterInPlace : public testing::TestWithParam<live::Case> {};

// A batch while the run is stopped, then one after it: a writer that opens
// the log for each line waits on the run's lease, so the run goes on first.
TEST_P(WriterInPlace, EveryLineOnceInOrderAfterTheKeptLines) {
  LOOP_IMAGES_NEEDED();
  const live::Case c = GetParam();
  const std::string content = live::BusyLog();
  OnImage on;
  LOOP_IMAGE_MOUNT(on.Disk, Fs::Xfs, on.Dir.File("disk.img"), on.Mnt);
  on.Fill(content);
  const bool per_line = std::string(c.Mode) == "per-line";
  live::Writer w(c.Mode, on.Log, "A");
  std::vector<std::string> env = live::StopAt(c.At.Call, c.At.Nth, on.Log);
  env.push_back("TEMP=" + on.Temp);
  live::Run run(on.Argv(), env, on.Dir.Path());
  ASSERT_TRUE(run.Stopped()) << run.Out() << run.Err();
  w.Send(live::kBatch);
  if (per_line) run.Continue();
  EXPECT_TRUE(w.Done()) << "the writer failed";
  EXPECT_EQ(run.Finish(), 0) << run.Out() << run.Err();
  w.Send(live::kBatch);
  EXPECT_TRUE(w.Done());
  EXPECT_EQ(w.End(), 0);
  live::ExpectWritersKept(ReadFile(on.Log), safety::Cleaned(content, kOpts),
                          {{"A", w.Written()}});
  EXPECT_TRUE(safety::ListDir(on.Temp).empty()) << "a work file was left";
}

INSTANTIATE_TEST_SUITE_P(InPlace, WriterInPlace, testing::ValuesIn(live::CasesAt(kMoments)),
                         live::CaseName);

}  // namespace
