// The crash sweeps: runs killed at every step of what a break began, and a
// large log killed at chosen calls, each settled by the next run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "injectorlib.h"
#include "loggen.h"
#include "sweeputil.h"
#include "testutil.h"

namespace {

using namespace sweeputil;
using testutil::DateText;
using testutil::ReadFile;
using testutil::Replaced;

// A run stopped by SIGTERM during its pass while the mailer appends puts
// the log back; it is killed at every call from the break on (the rest of
// the pass, saving the mailer's line, the journal, the copy back, the
// cleaning up), the mailer appends again, and a second run settles it. The
// log must end as one run leaves it with the mailer's lines after it, in
// the order they were written, each once; no later run may be stuck.
TEST(CrashSweep, CopyBackKilledAtEveryCall) {
  const Fixture fx = MakeFixture();
  const std::string during = "+ " + DateText(1) + " 23:58:00 BINK  mailer during the pass\r\n";
  const std::vector<std::string> fi = {"LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=3",
                                       "LOGSIEVE_FI_PATH=/mailer.log",
                                       "LOGSIEVE_FI_ACTION=sigterm", "LOGSIEVE_FI_APPEND=" + during};
  long calls = 0;
  {
    Site site(fx);
    std::string counts = site.Dir.File("counts");
    std::vector<std::string> count = fi;
    count.push_back("LOGSIEVE_FI_COUNT=" + counts);
    Exec r = RunAt(site, count);
    ASSERT_NE(r.Exit, 0) << r.Out;
    ASSERT_TRUE(ReadFile(site.LogPath) == Replaced(fx.Log) + during) << "not put back\n" << r.Out;
    std::istringstream in(ReadFile(counts));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name == "after") calls = n;
  }
  ASSERT_GT(calls, 20) << "the copy back makes more calls than that";
  std::vector<long> tried(static_cast<size_t>(calls));
  for (long m = 1; m <= calls; ++m) tried[static_cast<size_t>(m - 1)] = m;
  struct Result {
    bool Recovered = false, Lost = false, DeadEnd = false;
    std::string Why;
  };
  std::vector<Result> results(tried.size());
  auto one = [&](size_t i) {
    Result& res = results[i];
    Site site(fx);
    std::vector<std::string> kill = fi;
    kill.push_back("LOGSIEVE_FI_KILL_AFTER=" + std::to_string(tried[i]));
    Exec r = RunAt(site, kill);
    if (r.Exit != 128 + SIGKILL) {
      res.Why = "not killed: exit " + std::to_string(r.Exit);
      return;
    }
    const std::string after = "+ " + DateText(1) + " 23:59:00 BINK  mailer after the kill\r\n";
    int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
    bool wrote = fd >= 0 && write(fd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
    if (fd >= 0) close(fd);
    if (!wrote) {
      res.Why = "the mailer could not write";
      return;
    }
    Exec second = RunAt(site, {});
    std::string log = ReadFile(site.LogPath);
    res.DeadEnd = second.Exit == 10;
    res.Lost = log.find(during) == std::string::npos || log.find(after) == std::string::npos ||
               log.size() < fx.Clean.size();
    bool whole = log == fx.Clean + during + after;
    bool clean = whole && second.Exit == 0 && site.SpoolFiles().empty() &&
                 !testutil::Exists(site.Journal) && !testutil::Exists(site.Journal + ".new");
    res.Recovered = clean;
    if (!clean)
      res.Why = std::string(whole ? "leftovers or exit " + std::to_string(second.Exit)
                                  : "the log is not the old content and the mailer's lines in order") +
                "\n--- killed run ---\n" + r.Out + "\n--- second run ---\n" + second.Out;
  };
  InParallel(tried.size(), 8, one);
  size_t recovered = 0, lost = 0, dead = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    recovered += results[i].Recovered;
    lost += results[i].Lost;
    dead += results[i].DeadEnd;
    EXPECT_TRUE(results[i].Recovered) << "killed at call " << tried[i] << " after the break: "
                                      << results[i].Why;
  }
  std::printf("crash sweep, copy back: %zu tried, %zu recovered in order, %zu lost, %zu dead ends\n",
              results.size(), recovered, lost, dead);
}

// A writer that keeps the log open appends a line after the pass's first
// write of the log; the run's later writes land after it, so the run moves
// it after its own lines. The run is killed at every call from that write
// on (the rest of the pass, saving the stretch, the journal, writing it in
// place, the cleaning up), the writer appends again, and a second run
// settles it: the cleaned lines, then the writer's, in order, each once.
TEST(CrashSweep, ForeignLinesMovedKilledAtEveryCall) {
  const Fixture fx = MakeFixture();
  const std::string during = "+ " + DateText(1) + " 23:58:00 BINK  mailer during the pass\r\n";
  const std::string after = "+ " + DateText(1) + " 23:59:00 BINK  mailer after the kill\r\n";
  const std::vector<std::string> fi = {"LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=1",
                                       "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=stop",
                                       "LOGSIEVE_FI_APPEND=" + during};
  long calls = 0;
  {
    Site site(fx);
    std::string counts = site.Dir.File("counts");
    std::vector<std::string> count = fi;
    count.push_back("LOGSIEVE_FI_COUNT=" + counts);
    Exec r = RunAt(site, count, true);
    ASSERT_EQ(r.Exit, 0) << r.Out;
    ASSERT_TRUE(ReadFile(site.LogPath) == fx.Clean + during) << "not moved\n" << r.Out;
    std::istringstream in(ReadFile(counts));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name == "after") calls = n;
  }
  ASSERT_GT(calls, 20) << "the rest of the pass and the move make more calls than that";
  struct Result {
    bool Recovered = false, Lost = false, Moving = false;
    std::string Why;
  };
  std::vector<Result> results(static_cast<size_t>(calls));
  auto one = [&](size_t i) {
    Result& res = results[i];
    Site site(fx);
    std::vector<std::string> kill = fi;
    kill.push_back("LOGSIEVE_FI_KILL_AFTER=" + std::to_string(i + 1));
    Exec r = RunAt(site, kill, true);
    if (r.Exit != 128 + SIGKILL) {
      res.Why = "not killed: exit " + std::to_string(r.Exit);
      return;
    }
    res.Moving = testutil::Exists(site.Journal) &&
                 ReadFile(site.Journal).find("\nstate moving\n") != std::string::npos;
    int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
    bool wrote = fd >= 0 && write(fd, after.data(), after.size()) == static_cast<ssize_t>(after.size());
    if (fd >= 0) close(fd);
    if (!wrote) {
      res.Why = "the writer could not write";
      return;
    }
    Exec second = RunAt(site, {});
    std::string log = ReadFile(site.LogPath);
    auto once = [&log](const std::string& line) {
      size_t at = log.find(line);
      return at != std::string::npos && log.find(line, at + 1) == std::string::npos;
    };
    res.Lost = !once(during) || !once(after) || log.size() < fx.Clean.size();
    bool whole = log == fx.Clean + during + after;
    bool said = !res.Moving || second.Out.find("the lines other programs wrote meanwhile now "
                                               "follow its own.") != std::string::npos;
    bool clean = whole && said && second.Exit == 0 && site.SpoolFiles().empty() &&
                 !testutil::Exists(site.Journal) && !testutil::Exists(site.Journal + ".new");
    res.Recovered = clean;
    if (!clean)
      res.Why = std::string(whole ? "leftovers, exit " + std::to_string(second.Exit) + " or not said"
                                  : "the log is not the cleaned lines and the writer's in order") +
                "\n--- killed run ---\n" + r.Out + "\n--- second run ---\n" + second.Out;
  };
  InParallel(results.size(), 8, one);
  size_t recovered = 0, lost = 0, moving = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    recovered += results[i].Recovered;
    lost += results[i].Lost;
    moving += results[i].Moving;
    EXPECT_TRUE(results[i].Recovered) << "killed at call " << i + 1 << " after the write: "
                                      << results[i].Why;
  }
  // Some kills must fall inside the move itself, journaled as such.
  EXPECT_GT(moving, 0u);
  std::printf("crash sweep, writer's lines moved: %zu tried, %zu recovered in order, %zu lost, "
              "%zu killed while moving\n",
              results.size(), recovered, lost, moving);
}

// A log of over 100 MB, killed at chosen calls of its run (chosen by
// count, so that every run meets the same point), each followed by the
// mailer's lines and a second run: the log is what one undisturbed run
// leaves, plus the mailer's lines once each, and nothing else is left.
TEST(CrashSweep, LargeLogKilledAtChosenCalls) {
  std::string log;
  log.reserve(105u << 20);
  loggen::Generate(101u << 20, 12, [&](const char* p, size_t n) { log.append(p, n); });
  const std::vector<std::string> opts = {"-d60", "-l3"};
  auto run = [&](const Site& site, const std::vector<std::string>& fi) {
    std::vector<std::string> extra = {testutil::InjectorPreload(), "TEMP=" + site.Spool};
    extra.insert(extra.end(), fi.begin(), fi.end());
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + site.LogPath};
    argv.insert(argv.end(), opts.begin(), opts.end());
    return Spawn(argv, Environment(extra), site.Dir.Path());
  };
  Fixture fx;
  fx.Log = log;
  std::map<std::string, long> counts;
  {
    Site site(fx);
    std::string file = site.Dir.File("counts");
    Exec r = run(site, {"LOGSIEVE_FI_COUNT=" + file, "LOGSIEVE_FI_PATH=/mailer.log"});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    fx.Clean = ReadFile(site.LogPath);
    std::istringstream in(ReadFile(file));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name != "after") counts[name] = n;
  }
  ASSERT_GT(counts["write"], 100);
  struct Pt {
    const char* Call;
    long Nth;
  };
  const long w = counts["write"];
  const std::vector<Pt> points = {{"ftruncate", 1}, {"write", 1}, {"write", w / 3},
                                  {"write", 2 * w / 3}, {"write", w}, {"fsync", 1}};
  size_t recovered = 0, lost = 0;
  for (const Pt& p : points) {
    SCOPED_TRACE(std::string(p.Call) + " #" + std::to_string(p.Nth));
    Site site(fx);
    Exec r = run(site, {"LOGSIEVE_FI_CALL=" + std::string(p.Call),
                        "LOGSIEVE_FI_NTH=" + std::to_string(p.Nth),
                        "LOGSIEVE_FI_PATH=/mailer.log", "LOGSIEVE_FI_ACTION=sigkill"});
    EXPECT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    std::vector<std::string> mailer;
    for (int i = 0; i < 3; ++i)
      mailer.push_back("+ " + DateText(0) + " 23:59:5" + std::to_string(i) + " BINK  mailer " +
                       std::to_string(i) + "\n");
    {
      int fd = open(site.LogPath.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      for (const std::string& m : mailer)
        ASSERT_EQ(write(fd, m.data(), m.size()), static_cast<ssize_t>(m.size()));
      close(fd);
    }
    r = run(site, {});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    std::string now = ReadFile(site.LogPath);
    bool ok = r.Exit == 0;
    for (const std::string& m : mailer) {
      size_t at = now.find(m);
      bool once = at != std::string::npos && now.find(m, at + 1) == std::string::npos;
      EXPECT_TRUE(once) << m;
      ok = ok && once;
      if (at != std::string::npos) now.erase(at, m.size());
      else ++lost;
    }
    bool same = now == fx.Clean;
    EXPECT_TRUE(same) << "the log is not what one run leaves";
    if (now.size() < fx.Clean.size()) ++lost;
    EXPECT_EQ(site.SpoolFiles(), std::vector<std::string>{});
    EXPECT_FALSE(testutil::Exists(site.Journal));
    ok = ok && same && site.SpoolFiles().empty() && !testutil::Exists(site.Journal);
    recovered += ok;
  }
  std::printf("crash sweep, 100 MB log: %zu tried, %zu recovered, %zu lost\n", points.size(),
              recovered, lost);
}

class ArchiveSweep : public ::testing::TestWithParam<const char*> {};

// The archive's text; a compressed one read by zcat, which must find each
// member whole.
std::string ArchiveText(const std::string& path) {
  if (path.size() < 3 || path.substr(path.size() - 3) != ".gz") return ReadFile(path);
  Exec r = Spawn({"/bin/sh", "-c", "exec zcat -- \"$0\" 2>&1", path}, Environment({}), "/");
  return r.Exit == 0 ? r.Out : "zcat failed: " + r.Out;
}

// A typical run with an archive, killed by SIGKILL at every call it makes
// (each call name, each time it comes), then run again: the log is what one
// undisturbed run leaves, and the archive holds every removed line exactly
// once, as after that run; plain and compressed.
TEST_P(ArchiveSweep, KilledAtEveryCall) {
  const Fixture fx = MakeFixture();
  const std::string name = GetParam();
  auto run = [&](const Site& site, const std::vector<std::string>& fi) {
    std::vector<std::string> extra = {testutil::InjectorPreload(), "TEMP=" + site.Spool};
    extra.insert(extra.end(), fi.begin(), fi.end());
    return Spawn({LOGSIEVE_BIN, "-f" + site.LogPath, "-d14", "-l3", "-0",
                  "-a" + site.Mail + "/" + name},
                 Environment(extra), site.Dir.Path());
  };
  std::map<std::string, long> counts;
  std::string archived;
  {
    Site site(fx);
    std::string file = site.Dir.File("counts");
    Exec r = run(site, {"LOGSIEVE_FI_COUNT=" + file});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    ASSERT_TRUE(ReadFile(site.LogPath) == fx.Clean);
    archived = ArchiveText(site.Mail + "/" + name);
    std::istringstream in(ReadFile(file));
    std::string name;
    long n;
    while (in >> name >> n)
      if (name != "after") counts[name] = n;
  }
  ASSERT_FALSE(archived.empty());
  struct Pt {
    std::string Call;
    long Nth;
  };
  std::vector<Pt> points;
  for (const auto& [call, n] : counts)
    for (long i = 1; i <= n; ++i) points.push_back({call, i});
  ASSERT_GT(points.size(), 50u);
  std::vector<std::string> why(points.size());
  std::atomic<size_t> killed{0};
  auto one = [&](size_t i) {
    Site site(fx);
    Exec r = run(site, {"LOGSIEVE_FI_CALL=" + points[i].Call,
                        "LOGSIEVE_FI_NTH=" + std::to_string(points[i].Nth),
                        "LOGSIEVE_FI_ACTION=sigkill"});
    if (r.Exit != 128 + SIGKILL) return;  // a call only the injector's own setup made
    ++killed;
    r = run(site, {});
    if (r.Exit != 0) why[i] = "second run ended with " + std::to_string(r.Exit) + ": " + r.Out;
    else if (ReadFile(site.LogPath) != fx.Clean) why[i] = "the log is not what one run leaves";
    else if (std::string a = ArchiveText(site.Mail + "/" + name); a != archived)
      why[i] = "the archive is not what one run leaves:\n" + a;
    else if (!site.SpoolFiles().empty() || testutil::Exists(site.Journal))
      why[i] = "files left behind";
  };
  InParallel(points.size(), 6, one);
  size_t lost = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_TRUE(why[i].empty()) << points[i].Call << " #" << points[i].Nth << ": " << why[i];
    lost += !why[i].empty();
  }
  EXPECT_GT(killed.load(), points.size() * 9 / 10);
  std::printf("crash sweep with the archive %s: %zu tried, %zu killed, %zu not settled\n",
              name.c_str(), points.size(), killed.load(), lost);
}

INSTANTIATE_TEST_SUITE_P(CrashSweep, ArchiveSweep, ::testing::Values("removed.log", "removed.log.gz"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.index == 0 ? "Plain" : "Gzip");
                         });

}  // namespace
