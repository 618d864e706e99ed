#include "options/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/system.h"
#include "testutil.h"

using options::Options;
using options::ParseOptions;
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

// Every field of the options, after reading each argument list; a refused
// list gives no options at all.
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
    std::optional<Options> o = ParseOptions(c.args);
    EXPECT_EQ(o.has_value(), c.ok);
    if (!o) continue;
    EXPECT_EQ(o->LogName, c.log);
    EXPECT_EQ(o->MaxDays.has_value(), c.days != 0);
    EXPECT_EQ(o->MaxDays.value_or(0), c.days);
    EXPECT_EQ(o->Level.has_value(), c.level >= 0);
    if (c.level >= 0) {
      EXPECT_EQ(o->Level, c.level);
    }
    EXPECT_EQ(SetText(o->Filters().Levels), c.level_set);
    EXPECT_EQ(o->RemoveEmpty, c.remove_empty);
    EXPECT_EQ(o->WorkName.has_value(), !c.work.empty());
    EXPECT_EQ(o->WorkName.value_or(""), c.work);
  }
}

// The preview and the archive: each at most once, in either switch
// character and case; -n takes no value, -a needs one.
TEST(ParseOptions, PreviewAndArchive) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool preview;
    std::string archive;  // empty: none
  } cases[] = {
      {{"-f/LOG", "-n"}, true, true, ""},
      {{"/f/LOG", "/N"}, true, true, ""},
      {{"-f/LOG", "-n", "-n"}, false, false, ""},
      {{"-f/LOG", "-nx"}, false, false, ""},
      {{"-f/LOG", "/n"}, false, false, ""},
      {{"-f/LOG", "-a/ARC"}, true, false, "/ARC"},
      {{"-f/LOG", "-A/ARC.gz", "-n"}, true, true, "/ARC.gz"},
      {{"/a/ARC", "/f/LOG"}, true, false, "/ARC"},
      {{"-f/LOG", "-a"}, false, false, ""},
      {{"-f/LOG", "-a/A", "-a/B"}, false, false, ""},
      {{"-f/LOG", "-a/A", "-A/A"}, false, false, ""},
      {{"-n", "-a/A"}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    std::optional<Options> o = ParseOptions(c.args);
    EXPECT_EQ(o.has_value(), c.ok);
    if (!o) continue;
    EXPECT_EQ(o->Preview, c.preview);
    EXPECT_EQ(o->Archive.has_value(), !c.archive.empty());
    EXPECT_EQ(o->Archive.value_or(""), c.archive);
  }
}

// The filters the options make: each one off unless given.
TEST(Options, Filters) {
  rules::Filters none = ParseOptions({"-f/LOG"})->Filters();
  EXPECT_FALSE(none.MaxDays);
  EXPECT_FALSE(none.Level);
  EXPECT_TRUE(none.Levels.none());
  EXPECT_FALSE(none.RemoveEmpty);
  rules::Filters all = ParseOptions({"-f/LOG", "-d7", "-l1", "-0"})->Filters();
  EXPECT_EQ(all.MaxDays, 7);
  EXPECT_EQ(all.Level, 1);
  EXPECT_EQ(SetText(all.Levels), "!+?");
  EXPECT_TRUE(all.RemoveEmpty);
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
    std::optional<Options> o = ParseOptions({"-f" + c.name, "-t" + c.name});
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(o->LogName, c.want) << c.name;
    EXPECT_EQ(o->WorkName, c.want) << c.name;
  }
}

TEST(ShowBanner, ExactBytes) {
  std::string out;
  platform::Console con(&out);
  const std::string name = options::ProgramName({"/usr/local/bin/logsieve", "-fLOG"});
  options::ShowBanner(con, name);
  EXPECT_EQ(out, kBanner);
  EXPECT_EQ(name, "logsieve");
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
    platform::Console con(&out);
    const std::string name = options::ProgramName({c.argv0});
    options::ShowBanner(con, name);
    EXPECT_EQ(name, c.want) << c.argv0;
    EXPECT_EQ(out.substr(0, 1 + name.size() + 6), "\n" + name + "     v") << c.argv0;
  }
}

TEST(ShowUsage, ExactBytes) {
  std::string out;
  platform::Console con(&out);
  options::ShowUsage(con);
  EXPECT_EQ(out, kUsage);
}

// On a terminal only the program's name and the example call are bold.
TEST(ShowUsage, StyledBoldsNameAndExampleOnly) {
  std::string out;
  platform::Console con(&out, platform::ConsoleStyle{true, true});
  options::ShowBanner(con, options::ProgramName({"logsieve"}));
  options::ShowUsage(con);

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

// A refused command line: the usage text alone, and no options.
TEST(ReadCommandLine, RefusedShowsUsage) {
  const std::vector<std::vector<std::string>> refused = {
      {"logsieve"},
      {"logsieve", "-f/LOG", "/d7"},
      {"logsieve", "-d7"},
      {"logsieve", "-f/LOG", "-l-1"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(Joined(args));
    std::string out;
    platform::Console con(&out);
    EXPECT_FALSE(options::ReadCommandLine(args, con));
    EXPECT_EQ(out, kUsage);
  }
  EXPECT_EQ(options::kUsageExit, 1);
}

TEST(ReadCommandLine, AcceptedPrintsNothing) {
  std::string out;
  platform::Console con(&out);
  std::optional<Options> o = options::ReadCommandLine({"logsieve", "/f/LOG", "/d14", "/0"}, con);
  ASSERT_TRUE(o);
  EXPECT_EQ(out, "");
  EXPECT_EQ(o->LogName, "/LOG");
  EXPECT_EQ(o->MaxDays, 14);
  EXPECT_TRUE(o->RemoveEmpty);
}
