// The pass started after the prefix the copy found gives what a pass over
// the whole work file gives: the same log, console and summary. Built twice:
// with the program's block sizes and with the small test blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "run/run.h"
#include "pass/pass.h"
#include "platform/sizes.h"
#include "testutil.h"

using namespace run;

namespace {

using testutil::DateText;

struct Outcome {
  int Code = -1;
  std::string Log;
  std::string Console;
  uint64_t Read = 0, Kept = 0;
  uint64_t Skipped = 0;  // where the pass started
  std::string Today;     // the day the run saw
};

// A whole run in this process on a log of `data`.
Outcome RunOn(const std::string& data, const std::vector<std::string>& opts, bool skip) {
  testutil::TempDir dir;
  const std::string log = dir.File("mailer.log");
  testutil::WriteFile(log, data);
  setenv("TEMP", dir.Path().c_str(), 1);
  Outcome r;
  r.Today = DateText(0);
  RunState s;
  s.Args = {"logsieve", "-f" + log};
  s.Args.insert(s.Args.end(), opts.begin(), opts.end());
  s.Con = platform::Console(&r.Console);
  s.SkipPrefix = skip;
  r.Code = RunProgram(s);
  unsetenv("TEMP");
  r.Log = testutil::ReadFile(log);
  r.Read = s.LinesRead;
  r.Kept = s.LinesKept;
  r.Skipped = s.Shape.Prefix().Offset;
  if (r.Today != DateText(0)) r.Today.clear();  // midnight passed
  // The run time is the one thing two runs may differ in.
  for (size_t at; (at = r.Console.find(dir.Path())) != std::string::npos;)
    r.Console.replace(at, dir.Path().size(), "DIR");
  r.Console = std::regex_replace(r.Console, std::regex("Execution time: +[0-9.]+ sec"),
                                 "Execution time: T sec");
  EXPECT_EQ(dir.List().size(), 1u) << "the work file is left";
  return r;
}

// Both paths over `data`; returns where the skipping run started.
uint64_t Compare(const std::string& data, const std::vector<std::string>& opts,
                 const std::string& what) {
  std::string args;
  for (const std::string& o : opts) args += " " + o;
  SCOPED_TRACE(what + ", options" + args);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Outcome whole = RunOn(data, opts, false);
    Outcome skip = RunOn(data, opts, true);
    if (whole.Today.empty() || skip.Today.empty() || whole.Today != skip.Today) continue;
    EXPECT_EQ(skip.Code, 0);
    EXPECT_EQ(skip.Code, whole.Code);
    EXPECT_TRUE(skip.Log == whole.Log) << "skipped:\n" << skip.Log << "\nwhole:\n" << whole.Log;
    EXPECT_EQ(skip.Console, whole.Console);
    EXPECT_EQ(skip.Read, whole.Read);
    EXPECT_EQ(skip.Kept, whole.Kept);
    EXPECT_LE(skip.Skipped, data.size());
    return skip.Skipped;
  }
  ADD_FAILURE() << "the date changed during every attempt";
  return 0;
}

std::string Entry(char level, int days_ago, const std::string& text) {
  return std::string(1, level) + " " + DateText(days_ago) + " 10:00:00 BINK " + text;
}

// A log as a mailer writes it, in time order with its top long out of date:
// dated entries of every level, some over a year old, husky and FMail
// headers and lines, lines with their year, lines of a clock half a year
// wrong, undated and empty lines, blanks, control characters, mixed line
// ends, a long line now and then, an unfinished last line at times.
std::string RandomLog(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char kLevels[] = "!+?*-#: >%";
  static const char* const kEnds[] = {"\r\n", "\n", "\r"};
  const int style = pick(4);  // 0..2 one line end throughout, 3 mixed
  std::string log;
  int ago = 30 + pick(800);
  const int lines = 20 + pick(300);
  for (int i = 0; i < lines; ++i) {
    if (pick(4) == 0 && ago > 0) ago -= pick(ago < 40 ? 3 : 60);
    if (ago < 0) ago = 0;
    std::string line;
    switch (pick(20)) {
      case 0: line = ""; break;
      case 1: line = "   "; break;
      case 2: line = "  continued without a date"; break;
      case 3: line = "----------  Tue " + DateText(ago) + " 2026, hpt/lnx 1.9.0"; break;
      case 4: line = "  10:0" + std::to_string(pick(10)) + ":00  tossing"; break;
      case 5: line = "x 7 loosely dated"; break;
      case 6: line = Entry('+', ago, "tab\there"); break;
      case 7: line = Entry('#', pick(3) - 2 < 0 ? ago : -1, "a clock ahead"); break;
      case 8:
        if (pick(8) == 0) line = Entry('-', ago, std::string(3000 + pick(3000), 'L'));
        else line = Entry(':', ago, "trailing blanks   ");
        break;
      case 9: line = Entry('+', ago + 170 + pick(30), "a clock gone back"); break;
      case 10: line = Entry('!', ago - 170 - pick(30), "a clock gone ahead"); break;
      case 11: {
        // The year as mbse or CrashMail writes it; the day's is near enough.
        std::string d = DateText(ago);
        int year = 2026 - ago / 365;
        line = "! " + d.substr(0, 2) + "-" + d.substr(3) + "-" +
               (pick(2) ? std::to_string(year) : std::to_string(year % 100)) + " 03:00:01 x[1] e";
        break;
      }
      case 12: line = "----------  Thu 2026-12-2" + std::to_string(pick(8)) + ", FMail"; break;
      case 13: line = "   " + std::to_string(pick(10)) + ":05:07  Error: bad packet"; break;
      default: line = Entry(kLevels[pick(10)], ago, "line " + std::to_string(i)); break;
    }
    log += line;
    if (i + 1 < lines || pick(3) != 0) log += kEnds[style == 3 ? pick(3) : style];
  }
  return log;
}

const std::vector<std::vector<std::string>> kOptionSets = {
    {"-d14"},         {"-d14", "-0"}, {"-d14", "-l3"}, {"-d14", "-l3", "-0"},
    {"-d1", "-l0"},   {"-d365", "-0"}, {"-d200"},      {"-l3"},
    {"-l6", "-0"},    {"-0"},          {},
};

TEST(SkippedPrefix, RandomLogsGiveWhatTheWholePassGives) {
  std::mt19937 rng(20261222);
  int skipped = 0, runs = 0;
  for (int n = 0; n < 40; ++n) {
    const std::string log = RandomLog(rng);
    for (const auto& opts : kOptionSets) {
      if (rng() % 3 != 0) continue;  // a third of the option sets per log
      ++runs;
      if (Compare(log, opts, "random log " + std::to_string(n)) > 0) ++skipped;
    }
  }
  // The comparison means something only when prefixes were skipped.
  EXPECT_GT(skipped, runs / 4) << skipped << " of " << runs;
}

TEST(SkippedPrefix, Table) {
  const std::string old1 = Entry('+', 40, "old one");
  const std::string old2 = Entry('#', 30, "old two");
  const std::string recent = Entry('+', 2, "recent");
  const std::string debug = Entry(':', 1, "debug");
  const std::string pad = "+ " + DateText(40) + " ";
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> opts;
    size_t start;  // where the pass must start
  };
  std::string lf_old = old1 + "\n" + old2 + "\n";
  // Every 20 days from 400 days ago: at least one year boundary.
  std::string years;
  for (int ago = 400; ago >= 20; ago -= 20) years += Entry('*', ago, "then") + "\n";
  std::string cr_head;
  {
    // Old entries, CR-ended, filling the block to its last byte with a CR.
    std::string line = old1 + "\r";
    while (cr_head.size() + line.size() <= platform::kCopyBlockSize - 1 - 16)
      cr_head += line;
    size_t room = platform::kCopyBlockSize - 1 - cr_head.size();
    cr_head += pad + std::string(room - pad.size(), 'y') + "\r";
  }
  const Case cases[] = {
      {"age cut", lf_old + recent + "\n" + debug + "\n", {"-d14"}, lf_old.size()},
      {"age cut with -0", old1 + "\r\n\r\nno date\r\n" + old2 + "\r\n" + recent + "\r\n",
       {"-d14", "-0"}, old1.size() + 2 + 2 + 9 + old2.size() + 2},
      {"an undated line in the prefix", old1 + "\nno date\n" + old2 + "\n" + recent + "\n",
       {"-d14"}, old1.size() + 1},
      {"an empty line in the prefix", old1 + "\n\n" + old2 + "\n" + recent + "\n",
       {"-d14", "-l3"}, old1.size() + 1},
      {"an empty line in the prefix with -0", old1 + "\n\n" + old2 + "\n" + recent + "\n",
       {"-d14", "-l3", "-0"}, old1.size() + 2 + old2.size() + 1},
      {"a CR at the block's end", cr_head + recent + "\r" + old2 + "\r", {"-d14"},
       cr_head.size()},
      {"lone CRs before the first LF are inside the first line",
       old1 + "\r" + old2 + "\r" + recent + "\n" + debug + "\n", {"-d14"}, 0},
      {"lone CRs after the first LF are inside their lines",
       lf_old + old1 + "\r" + recent + "\n" + debug + "\n", {"-d14"}, lf_old.size() + old1.size() + 1 + recent.size() + 1},
      {"all prefix", lf_old + lf_old, {"-d14"}, 2 * lf_old.size()},
      {"all prefix, its last CR at the block's end", cr_head, {"-d14"}, cr_head.size()},
      {"all prefix but an unfinished last line", lf_old + old2, {"-d14"}, lf_old.size()},
      {"levels dropped without an age cut", Entry(':', 3, "debug") + "\n" + recent + "\n",
       {"-l3"}, Entry(':', 3, "debug").size() + 1},
      {"the first recent entry dropped by its level",
       lf_old + Entry(':', 3, "debug") + "\n" + recent + "\n", {"-d14", "-l3"}, lf_old.size()},
      {"nothing dated: the filters go off", "\n\nno date\n", {"-d14", "-0"}, 2},
      {"no option: every line is read", lf_old + recent + "\n", {}, 0},
      {"over a year, across a new year", years + recent + "\n", {"-d14"}, years.size()},
  };
  for (const Case& c : cases) {
    uint64_t start = Compare(c.log, c.opts, c.what);
    EXPECT_EQ(start, c.start) << c.what;
  }
}

}  // namespace
