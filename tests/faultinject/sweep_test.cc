// The fault sweep: the built binary runs a typical cleaning of a fixture log
// once to count its system calls, then once per call index and fault kind
// with the fault injector preloaded. After each run the log's former content
// must still be whole, and the run must have ended the way its fault implies.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopimage.h"
#include "sweeppoint.h"

namespace {

using namespace sweeputil;

// Every point of every fixture's runs; `label` names the sweep in its
// totals. `kernel_copy`: the work file is made by the kernel's copy, with
// no write of the program's own, else through the program's memory.
void Sweep(const std::vector<Fixture>& fixtures, const std::string& label, bool kernel_copy) {
  std::vector<Point> points;
  for (const Fixture& fx : fixtures) {
    for (Scope where : {Scope::All, Scope::Log, Scope::Work}) {
      Exec base;
      std::map<std::string, long> counts = CountCalls(fx, where, base);
      ASSERT_FALSE(counts.empty()) << "undisturbed run failed on " << ScopeName(where)
                                   << ", exit " << base.Exit << "\n" << base.Out;
      long total = 0;
      for (const auto& c : counts) total += c.second;
      // Each kind of file operation happens on the log and the work file.
      std::vector<const char*> calls = {"open", "read", "fsync", "close", "ftruncate"};
      if (where == Scope::Log || !kernel_copy) calls.push_back("sync_file_range");
      if (where != Scope::All) {
        for (const char* call : calls) EXPECT_GT(counts[call], 0) << call << " on " << ScopeName(where);
      }
      if (where == Scope::Work && kernel_copy) {
        EXPECT_EQ(counts["copy_file_range"], 1) << "the work file was not the kernel's copy";
        EXPECT_EQ(counts["write"], 0) << "the work file was not the kernel's copy";
      } else {
        EXPECT_GT(counts["write"], 0) << ScopeName(where);
      }
      // Small blocks: the pass writes the log in many pieces, so that faults
      // meet it partly rewritten with more writes to come.
      if (where == Scope::Log) {
        EXPECT_GE(counts["write"], 8) << "block size " << LOGSIEVE_BLOCK;
      }
      EXPECT_GT(total, 10) << ScopeName(where);
      std::string seen;
      for (const auto& c : counts) seen += " " + c.first + " " + std::to_string(c.second);
      std::printf("calls on %s%s:%s\n", ScopeName(where), fx.Named ? " (-t)" : "", seen.c_str());
      std::vector<Point> more = PointsFor(&fx, where, counts);
      points.insert(points.end(), more.begin(), more.end());
    }
  }

  std::vector<Verdict> verdicts(points.size());
  InParallel(points.size(), 8, [&](size_t i) { verdicts[i] = TryPoint(points[i]); });

  struct Tally {
    size_t Tried = 0, Survived = 0, Lost = 0, Recovered = 0;
  };
  Tally all, crashes;
  std::map<Kind, Tally> by_kind;
  for (size_t i = 0; i < points.size(); ++i) {
    const Verdict& v = verdicts[i];
    for (Tally* t : {&all, &by_kind[points[i].What]}) {
      ++t->Tried;
      t->Survived += v.Survived;
      t->Lost += v.Lost;
    }
    EXPECT_TRUE(v.Survived) << PointName(points[i]) << ": " << v.Why;
    if (points[i].What == Kind::Kill) {
      ++crashes.Tried;
      crashes.Recovered += v.Recovered;
      crashes.Lost += v.Lost;
    }
  }
  CheckBreaksInOrder(points, verdicts);
  auto print = [&label](const std::string& what, const Tally& t) {
    std::printf("fault sweep%s%s: %zu tried, %zu survived, %zu lost\n", label.c_str(),
                what.c_str(), t.Tried, t.Survived, t.Lost);
  };
  for (const auto& [kind, t] : by_kind) print(std::string(", ") + KindName(kind), t);
  print("", all);
  EXPECT_EQ(all.Lost, 0u);
  std::printf("crash sweep%s: %zu tried, %zu recovered, %zu lost\n", label.c_str(),
              crashes.Tried, crashes.Recovered, crashes.Lost);
  EXPECT_EQ(crashes.Recovered, crashes.Tried);
}

TEST(FaultSweep, EveryCallOfATypicalRunKeepsTheLog) {
  // A DOS log into a unique work file, and a Unix log through a -t name.
  Sweep({MakeFixture("\r\n", false), MakeFixture("\n", true)}, "", true);
}

// TEMP on a file system of its own: the kernel cannot copy between the two,
// and the work file is copied through the program's memory, write by write.
TEST(FaultSweep, EveryCallOfACopyThroughTheProgramKeepsTheLog) {
  LOOP_IMAGES_NEEDED();
  testutil::TempDir dir;
  loopimage::Image image;
  LOOP_IMAGE_MOUNT(image, loopimage::Fs::Ext4, dir.File("temp.img"), dir.File("temp"));
  Fixture dos = MakeFixture("\r\n", false), unix_named = MakeFixture("\n", true);
  dos.SpoolRoot = unix_named.SpoolRoot = dir.File("temp");
  Sweep({dos, unix_named}, ", copy through the program", false);
}

}  // namespace
