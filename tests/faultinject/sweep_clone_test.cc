// The crash and fault sweeps where the work file is a clone of the log and
// the pass rewrites the log in place: every site on an XFS image made with
// reflink, the run killed at each of its calls and the mailer's lines
// appended, then a second run settles it; or every other fault at each.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopimage.h"
#include "sweeppoint.h"

namespace {

using namespace sweeputil;

// TMPDIR set for the scope: every TempDir, so every site, is made there.
class TmpDirAt {
 public:
  explicit TmpDirAt(const std::string& dir) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpDirAt() {
    if (had_) setenv("TMPDIR", was_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string was_;
  bool had_ = false;
};

// Runs `sweep` with every TempDir, so every site, on an XFS image made with
// reflink; a skip where loop images cannot be had.
void OnXfsImage(const std::function<void()>& sweep) {
  LOOP_IMAGES_NEEDED();
  testutil::TempDir dir;
  loopimage::Image image;
  LOOP_IMAGE_MOUNT(image, loopimage::Fs::Xfs, dir.File("xfs.img"), dir.File("xfs"));
  TmpDirAt on_image(dir.File("xfs"));
  sweep();
}

// Tries every point, each of which must pass (a kill: be recovered by the
// second run) and none lose the log; says the totals as `what`.
void TryAll(const std::vector<Point>& points, const char* what) {
  std::vector<Verdict> verdicts(points.size());
  InParallel(points.size(), 8, [&](size_t i) { verdicts[i] = TryPoint(points[i]); });
  size_t passed = 0, lost = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Verdict& v = verdicts[i];
    bool ok = v.Survived && (points[i].What != Kind::Kill || v.Recovered);
    passed += ok;
    lost += v.Lost;
    EXPECT_TRUE(ok) << PointName(points[i]) << ": " << v.Why;
  }
  CheckBreaksInOrder(points, verdicts);
  std::printf("%s: %zu tried, %zu %s, %zu lost\n", what, points.size(), passed,
              std::string(what).rfind("crash", 0) == 0 ? "recovered" : "survived", lost);
  EXPECT_EQ(lost, 0u);
}

TEST(CrashSweep, CloningRunOnXfsKilledAtEveryCall) {
  OnXfsImage([] {
    // The fixture's control characters stay in the clone: the pass, and the
    // recovery's pass, read them as the copy would have written them.
    Fixture fx = MakeFixture();
    ASSERT_NE(testutil::Replaced(fx.Log), fx.Log) << "the fixture has no control characters";
    Exec base;
    std::map<std::string, long> counts = CountCalls(fx, Scope::All, base);
    ASSERT_FALSE(counts.empty()) << "undisturbed run failed, exit " << base.Exit << "\n"
                                 << base.Out;
    EXPECT_EQ(counts["clone"], 1);
    // Nothing is written into a clone when no writer appends.
    std::map<std::string, long> on_work = CountCalls(fx, Scope::Work, base);
    ASSERT_FALSE(on_work.empty()) << base.Out;
    EXPECT_EQ(on_work["write"], 0) << "the work file was copied, not cloned";
    std::vector<Point> points;
    for (const Point& p : PointsFor(&fx, Scope::All, counts))
      if (p.What == Kind::Kill) points.push_back(p);
    ASSERT_GT(points.size(), 50u);
    TryAll(points, "crash sweep, xfs clone");
  });
}

// Every other fault at every call of the same run: the pass writes the log
// in place there, and the log must still be whole after each, the run
// ending as its fault implies.
TEST(FaultSweep, CloningRunOnXfsKeepsTheLogAtEveryFault) {
  OnXfsImage([] {
    Fixture fx = MakeFixture();
    std::vector<Point> points;
    for (Scope where : {Scope::All, Scope::Log}) {
      Exec base;
      std::map<std::string, long> counts = CountCalls(fx, where, base);
      ASSERT_FALSE(counts.empty()) << "undisturbed run failed, exit " << base.Exit << "\n"
                                   << base.Out;
      if (where == Scope::Log) {
        EXPECT_GT(counts["pwrite"], 1) << "the pass did not write the log in place";
        EXPECT_EQ(counts["write"], 0) << "the pass appended to the log";
      }
      for (const Point& p : PointsFor(&fx, where, counts))
        if (p.What != Kind::Kill) points.push_back(p);
    }
    ASSERT_GT(points.size(), 100u);
    TryAll(points, "fault sweep, xfs clone");
  });
}

}  // namespace
