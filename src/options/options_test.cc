#include "options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/halt.h"
#include "platform/system.h"
#include "testutil.h"

using testutil::kBanner;
using testutil::kUsage;

namespace {

std::string SetText(const rules::LevelSetT& set) {
  std::string r;
  for (int c = 0; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) r += static_cast<char>(c);
  return r;
}

std::string Cwd() {
  std::string d;
  EXPECT_TRUE(platform::CurrentDir(d));
  return d;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string r;
  for (const std::string& a : args) r += "[" + a + "]";
  return r;
}

}  // namespace

// Every field the options touch, after reading each argument list. Refused
// lists show how far reading went before it stopped.
TEST(ParseOptions, Table) {
  const std::string kLog = "/LOG";
  const std::string kAll = " !#*+-:?";  // the eight severity characters, sorted
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string log;        // LogName
    int days;               // MaxDays; 0 = AgeFilter off
    int level;              // -1 = LevelFilter off
    std::string level_set;  // members of LevelSet, sorted
    bool remove_empty;
    std::string work;       // WorkName; empty = WorkGiven off
  } cases[] = {
      {{}, false, "", 0, -1, "", false, ""},
      // switch characters
      {{"-f/LOG", "-d7"}, true, kLog, 7, -1, "", false, ""},
      {{"/f/LOG", "/d7"}, true, kLog, 7, -1, "", false, ""},
      {{"-f/LOG", "/d7"}, false, kLog, 0, -1, "", false, ""},
      {{"/f/LOG", "-d7"}, false, kLog, 0, -1, "", false, ""},
      {{"f/LOG"}, false, "", 0, -1, "", false, ""},
      {{"+f/LOG"}, false, "", 0, -1, "", false, ""},
      {{"-"}, false, "", 0, -1, "", false, ""},
      {{"/"}, false, "", 0, -1, "", false, ""},
      {{"-f/LOG", "-"}, false, kLog, 0, -1, "", false, ""},
      {{"/f/LOG", "/"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", ""}, false, kLog, 0, -1, "", false, ""},
      // upper-case letters
      {{"-F/LOG", "-D9", "-L1", "-T/WORK"}, true, kLog, 9, 1, "!+?", false, "/WORK"},
      {{"-f/LOG", "-d7", "-D8"}, false, kLog, 7, -1, "", false, ""},
      // any order; every option at once
      {{"-0", "-t/W", "-l2", "-d30", "-f/LOG"}, true, kLog, 30, 2, "!*+?", true, "/W"},
      // -d
      {{"-f/LOG", "-d0"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d366"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-dx"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d7x"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d-7"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d7 "}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d$"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d$FFFFFFFF"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-d7", "-d7"}, false, kLog, 7, -1, "", false, ""},
      {{"-f/LOG", "-d365"}, true, kLog, 365, -1, "", false, ""},
      {{"-f/LOG", "-d1"}, true, kLog, 1, -1, "", false, ""},
      {{"-f/LOG", "-d+7"}, true, kLog, 7, -1, "", false, ""},
      {{"-f/LOG", "-d$A"}, true, kLog, 10, -1, "", false, ""},
      {{"-f/LOG", "-d$16d"}, true, kLog, 365, -1, "", false, ""},
      {{"-f/LOG", "-d 14"}, true, kLog, 14, -1, "", false, ""},
      // -l
      {{"-f/LOG", "-l7"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-l-1"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-l"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-lx"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-l1", "-l2"}, false, kLog, 0, 1, "!+?", false, ""},
      {{"-f/LOG", "-l0"}, true, kLog, 0, 0, "!", false, ""},
      {{"-f/LOG", "-l3"}, true, kLog, 0, 3, "!*+-?", false, ""},
      {{"-f/LOG", "-l6"}, true, kLog, 0, 6, kAll, false, ""},
      {{"-f/LOG", "-l$6"}, true, kLog, 0, 6, kAll, false, ""},
      // -0
      {{"-f/LOG", "-0"}, true, kLog, 0, -1, "", true, ""},
      {{"-f/LOG", "-0x"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-00"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-0", "-0"}, false, kLog, 0, -1, "", true, ""},
      // -f
      {{"-f"}, false, "", 0, -1, "", false, ""},
      {{"-f/LOG", "-f/OTHER"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-F/LOG"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/Mail/Bink.Log"}, true, "/Mail/Bink.Log", 0, -1, "", false, ""},
      // -t
      {{"-f/LOG", "-t/WORK"}, true, kLog, 0, -1, "", false, "/WORK"},
      {{"-f/LOG", "-t"}, false, kLog, 0, -1, "", false, ""},
      {{"-t/A", "-t/B", "-f/LOG"}, false, "", 0, -1, "", false, "/A"},
      // -f is required, and missed only after every argument was read
      {{"-d7"}, false, "", 7, -1, "", false, ""},
      {{"-d7", "-0", "-l1", "-t/W"}, false, "", 7, 1, "!+?", true, "/W"},
      // reading stops at the first refusal
      {{"-f/LOG", "-dx", "-0", "-l1"}, false, kLog, 0, -1, "", false, ""},
      // unknown letters
      {{"-f/LOG", "-x"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-1"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "--"}, false, kLog, 0, -1, "", false, ""},
      {{"-f/LOG", "-//"}, false, kLog, 0, -1, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    RunState s;
    EXPECT_EQ(ParseOptions(s, c.args), c.ok);
    EXPECT_EQ(s.LogName, c.log);
    EXPECT_EQ(s.AgeFilter, c.days != 0);
    EXPECT_EQ(s.MaxDays, c.days);
    EXPECT_EQ(s.LevelFilter, c.level >= 0);
    if (c.level >= 0) {
      EXPECT_EQ(s.Level, c.level);
    }
    EXPECT_EQ(SetText(s.LevelSet), c.level_set);
    EXPECT_EQ(s.RemoveEmpty, c.remove_empty);
    EXPECT_EQ(s.WorkGiven, !c.work.empty());
    EXPECT_EQ(s.WorkName, c.work);
  }
}

// A second reading starts from switched-off options.
TEST(ParseOptions, ResetsSwitches) {
  RunState s;
  ASSERT_TRUE(ParseOptions(s, {"-f/LOG", "-d7", "-l1", "-0", "-t/W"}));
  ASSERT_TRUE(ParseOptions(s, {"-f/LOG"}));
  EXPECT_FALSE(s.AgeFilter);
  EXPECT_FALSE(s.LevelFilter);
  EXPECT_FALSE(s.RemoveEmpty);
  EXPECT_FALSE(s.WorkGiven);
}

// Names are made absolute and "." and ".." resolved as the system would
// resolve them when opening the name; letter case stays.
TEST(ParseOptions, ExpandsNames) {
  testutil::TempDir dir;
  char* real = realpath(dir.Path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = real;
  free(real);
  ASSERT_EQ(mkdir((root + "/Sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/Sub/Deep").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/Other").c_str(), 0700), 0);
  ASSERT_EQ(symlink("Sub/Deep", (root + "/link").c_str()), 0);
  testutil::WriteFile(root + "/file", "x");
  const std::string cwd = Cwd();
  const std::string here = cwd == "/" ? "" : cwd;

  struct Case {
    std::string name, want;
  } cases[] = {
      {"Bink.LOG", here + "/Bink.LOG"},
      {"./Bink.LOG", here + "/Bink.LOG"},
      {root + "/Sub/./Deep/../Mail.Log", root + "/Sub/Mail.Log"},
      {root + "//Sub///Mail.Log", root + "/Sub/Mail.Log"},
      {root + "/Sub/..", root},
      {root + "/Sub/.", root + "/Sub"},
      // a directory reached through a link: ".." leaves the link's target
      {root + "/link/../log", root + "/Sub/log"},
      // ".." after a file fails to open, so it must not name root/log
      {root + "/file/../log", root + "/file/../log"},
      {root + "/file/.", root + "/file/."},
      // past a missing directory the name is kept as written
      {root + "/Missing/../log", root + "/Missing/../log"},
      {"/..", "/"},
  };
  for (const Case& c : cases) {
    RunState s;
    ASSERT_TRUE(ParseOptions(s, {"-f" + c.name, "-t" + c.name})) << c.name;
    EXPECT_EQ(s.LogName, c.want) << c.name;
    EXPECT_EQ(s.WorkName, c.want) << c.name;
  }
}

TEST(ShowBanner, ExactBytes) {
  std::string out;
  RunState s;
  s.Con = platform::Console(&out);
  s.Args = {"/usr/local/bin/logsieve", "-fLOG"};
  ShowBanner(s);
  EXPECT_EQ(out, kBanner);
  EXPECT_EQ(s.ProgName, "logsieve");
}

TEST(ShowBanner, ProgramName) {
  struct Case {
    const char* argv0;
    const char* want;
  } cases[] = {
      {"logsieve", "logsieve"},
      {"./LogSieve.exe", "LogSieve"},
      {"/opt/bin/sieve", "sieve"},
      {"/opt/bin/averyverylongname", "averyver"},
      {"/opt/bin.d/tool", "tool"},
      {"/a/b/x.y.z", "x"},
  };
  for (const Case& c : cases) {
    std::string out;
    RunState s;
    s.Con = platform::Console(&out);
    s.Args = {c.argv0};
    ShowBanner(s);
    EXPECT_EQ(s.ProgName, c.want) << c.argv0;
    EXPECT_EQ(out.substr(0, 1 + s.ProgName.size() + 6), "\n" + s.ProgName + "     v")
        << c.argv0;
  }
}

TEST(ShowUsage, ExactBytes) {
  std::string out;
  platform::Console con(&out);
  ShowUsage(con);
  EXPECT_EQ(out, kUsage);
}

// On a terminal only the program's name and the example call are bold.
TEST(ShowUsage, StyledBoldsNameAndExampleOnly) {
  std::string out;
  RunState s;
  s.Con = platform::Console(&out, platform::ConsoleStyle{true, true});
  s.Args = {"logsieve"};
  ShowBanner(s);
  ShowUsage(s.Con);

  std::string want = std::string(kBanner) + kUsage;
  const std::string call = "Logsieve -flogfile [-dnn] [-ln] [-0] [-tworkfile]";
  size_t at = want.find(call);
  ASSERT_NE(at, std::string::npos);
  want.insert(at + call.size(), "\x1b[0m");
  want.insert(at, "\x1b[1m");
  want.insert(1 + 8, "\x1b[0m");
  want.insert(1, "\x1b[1m");
  EXPECT_EQ(out, want);
}

// A refused command line: the usage text alone, then Halt(1).
TEST(ReadCommandLine, RefusedShowsUsageAndHalts) {
  const std::vector<std::vector<std::string>> refused = {
      {"logsieve"},
      {"logsieve", "-f/LOG", "/d7"},
      {"logsieve", "-d7"},
      {"logsieve", "-f/LOG", "-l-1"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(Joined(args));
    std::string out;
    RunState s;
    s.Con = platform::Console(&out);
    s.Args = args;
    int code = -1;
    try {
      ReadCommandLine(s);
    } catch (const Halted& h) {
      code = h.Code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(s.ExitCode, 1);
    EXPECT_EQ(out, kUsage);
  }
}

TEST(ReadCommandLine, AcceptedPrintsNothing) {
  std::string out;
  RunState s;
  s.Con = platform::Console(&out);
  s.Args = {"logsieve", "/f/LOG", "/d14", "/0"};
  ReadCommandLine(s);
  EXPECT_EQ(out, "");
  EXPECT_EQ(s.LogName, "/LOG");
  EXPECT_EQ(s.MaxDays, 14);
  EXPECT_TRUE(s.AgeFilter);
  EXPECT_TRUE(s.RemoveEmpty);
  EXPECT_EQ(s.ExitCode, 0);  // no halt
}
