// Which console text goes to which stream: a clean run writes to standard
// output alone, so that `logsieve ... >/dev/null` from cron mails only what
// needs the sysop: the usage text, warnings, the closing line of a failed
// run and the error report, all on standard error.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "injectorlib.h"
#include "testutil.h"

using testutil::DateText;
using testutil::kBanner;
using testutil::kUsage;
using testutil::RunResult;
using testutil::TempDir;

namespace {

// The run time is the one part of the console that varies.
std::string Timeless(const std::string& text) {
  static const std::regex time("Execution time: +[0-9]+\\.[0-9] sec\\.");
  return std::regex_replace(text, time, "Execution time: T sec.");
}

const std::string kWith = "\nlogsieve finished with errors.  Execution time: T sec.\n";
const std::string kWithout = "\nlogsieve finished without errors.  Execution time: T sec.\n";

struct Scene {
  TempDir Dir, Temp;
  std::string Log = Dir.File("mailer.log");
  // Far more than one write of the pass, so that a write fails inside it.
  Scene() {
    std::string d;
    for (int i = 0; i < 20000; ++i)
      d += "+ " + DateText(i < 1000 ? 40 : 2) + " 10:00:00 BINK entry " +
           std::to_string(i) + "\r\n";
    testutil::WriteFile(Log, d);
  }
  std::vector<std::string> Env(std::vector<std::string> fault = {}) const {
    std::vector<std::string> env = {"TEMP=" + Temp.Path()};
    if (!fault.empty()) {
      env.push_back(testutil::InjectorPreload());
      env.push_back("LOGSIEVE_FI_CALL=" + fault[0]);
      env.push_back("LOGSIEVE_FI_NTH=" + fault[1]);
      env.push_back("LOGSIEVE_FI_PATH=" + fault[2]);
      env.push_back("LOGSIEVE_FI_ACTION=" + fault[3]);
    }
    return env;
  }
  std::string Announced() const {
    return std::string(kBanner) + "Cleaning up file " + Log +
           ".\nDeleting entries older than 14 days.\nRemoving empty lines.\n";
  }
};

}  // namespace

TEST(Streams, RefusedCommandLineOnStandardError) {
  Scene sc;
  const std::vector<std::vector<std::string>> refused = {
      {}, {"-f" + sc.Log, "-d0"}, {"-f" + sc.Log, "/d7"}, {"-d7"}, {"-q"}};
  for (const auto& args : refused) {
    std::vector<std::string> argv = {LOGSIEVE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    RunResult r = testutil::RunApart(argv, sc.Env(), sc.Dir.Path());
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Out, kBanner);
    EXPECT_EQ(Timeless(r.Err), kUsage + kWith);
  }
}

// Each failure: what standard output holds (the banner, and the
// announcements once the copy is to begin), and all the rest of the run's
// text on standard error.
TEST(Streams, FailuresOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> fault;  // call, nth, path part, action
    bool missing_log, announced;
    std::vector<std::string> err;    // standard error, in order
  } cases[] = {
      {"missing log", {}, true, false,
       {kWith, "Error 2 - FILE NOT FOUND.\nFile name: ", "/none.log\n",
        "The assigned file name does not specify an existing file.\n"}},
      {"failed write to the work file", {"copy_file_range", "1", "", "ENOSPC"}, false, true,
       {kWith, "Error 101 - DISC WRITE ERROR.\nFile name: ", "No more room on the disk.\n"}},
      // Put back whole: the closing line alone.
      {"failed write in the pass", {"write", "1", "/mailer.log", "ENOSPC"}, false, true,
       {kWith}},
      {"failed write and copy back", {"write", "1+", "/mailer.log", "ENOSPC"}, false, true,
       {kWith, "Error 101 - DISC WRITE ERROR.\nFile name: ", "/mailer.log\n",
        "The former content of the log is kept in "}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene sc;
    if (c.fault.size() == 4 && c.fault[2].empty()) c.fault[2] = sc.Temp.Path();
    std::string log = c.missing_log ? sc.Dir.File("none.log") : sc.Log;
    RunResult r = testutil::RunApart({LOGSIEVE_BIN, "-f" + log, "-d14", "-0"},
                                     sc.Env(c.fault), sc.Dir.Path());
    EXPECT_EQ(r.Exit, 10) << r.Out << r.Err;
    EXPECT_EQ(r.Out, c.announced ? sc.Announced() : std::string(kBanner));
    std::string err = Timeless(r.Err);
    EXPECT_EQ(err.rfind(kWith, 0), 0u) << err;
    size_t at = 0;
    for (const std::string& part : c.err) {
      size_t p = err.find(part, at);
      EXPECT_NE(p, std::string::npos) << "[" << part << "] in:\n" << err;
      if (p != std::string::npos) at = p + part.size();
    }
  }
}

// A clean run, warnings and all: standard error holds the warnings alone,
// and a clean run without them writes nothing there. Through one pipe, as
// on a terminal, the warnings come where they were written.
TEST(Streams, CleanRunOnStandardOutput) {
  Scene sc;
  std::string dated = "+ " + DateText(40) + " 10:00:00 BINK old\n" + "! " + DateText(1) +
                      " 10:00:00 BINK new\n\n* " + DateText(0) + " 10:00:00 BINK today\n";
  std::string dir_as_work = sc.Dir.File("spool");
  ASSERT_EQ(mkdir(dir_as_work.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> extra;
    std::string warnings;  // standard error
    std::string kept;
  } cases[] = {
      {"no warning", dated, {"-d14", "-l2", "-0"}, "", "Kept 2 of 4 lines (56 of 84 bytes).\n"},
      {"undated lines, unusable work file", dated + "undated one\n\nundated two\n",
       {"-d14", "-t" + dir_as_work},
       sc.Log + ":\nUnable to open " + dir_as_work + "\nAttempting to use default work file.\n"
       "Unrecognised entry: undated one\nUnrecognised entry: undated two\n",
       "Kept 6 of 7 lines (82 of 109 bytes).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + sc.Log};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    std::string announce = "Cleaning up file " + sc.Log + ".\nDeleting entries older than 14 days.\n";
    if (c.extra.size() == 3) announce += "Log level set to 2.\nRemoving empty lines.\n";

    testutil::WriteFile(sc.Log, c.log);
    RunResult apart = testutil::RunApart(argv, sc.Env(), sc.Dir.Path());
    EXPECT_EQ(apart.Exit, 0) << apart.Out << apart.Err;
    EXPECT_EQ(Timeless(apart.Out), kBanner + announce + c.kept + kWithout);
    EXPECT_EQ(apart.Err, c.warnings);

    testutil::WriteFile(sc.Log, c.log);
    RunResult merged = testutil::Run(argv, sc.Env(), sc.Dir.Path());
    EXPECT_EQ(merged.Exit, 0) << merged.Out;
    size_t cut = c.warnings.find("Unrecognised");
    std::string before = cut == std::string::npos ? c.warnings : c.warnings.substr(0, cut);
    std::string during = cut == std::string::npos ? "" : c.warnings.substr(cut);
    EXPECT_EQ(Timeless(merged.Out), kBanner + before + announce + during + c.kept + kWithout);
  }
}

// A log without a date: the notice goes to standard error under the log's
// name, with no warning per line (each would be one). The same lines after
// a dated one: the capped warnings and the count of the rest, under the
// name once.
TEST(Streams, UndatedLogNoticeAndWarningCap) {
  Scene sc;
  std::string undated, warnings = sc.Log + ":\n";
  for (int i = 0; i < 103; ++i) {
    std::string line = "undated " + std::to_string(1000 + i) + std::string(300, 'q');
    undated += line + "\n";
    if (i < 100) warnings += "Unrecognised entry: " + line.substr(0, 255) + "...\n";
  }
  warnings += "... and 3 more unrecognised entries.\n";
  std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + sc.Log, "-d14", "-0"};
  testutil::WriteFile(sc.Log, undated);
  RunResult apart = testutil::RunApart(argv, sc.Env(), sc.Dir.Path());
  EXPECT_EQ(apart.Exit, 0) << apart.Out << apart.Err;
  EXPECT_EQ(Timeless(apart.Out), sc.Announced() + "Kept 103 of 103 lines (32239 of 32239 bytes).\n" + kWithout);
  EXPECT_EQ(apart.Err,
            sc.Log + ":\nNo dated entries found; nothing is deleted by age or level.\n");
  EXPECT_EQ(testutil::ReadFile(sc.Log), undated);

  testutil::WriteFile(sc.Log, "+ " + DateText(1) + " 10:00:00 BINK dated\n" + undated);
  apart = testutil::RunApart(argv, sc.Env(), sc.Dir.Path());
  EXPECT_EQ(apart.Exit, 0) << apart.Out << apart.Err;
  EXPECT_EQ(Timeless(apart.Out), sc.Announced() + "Kept 104 of 104 lines (32268 of 32268 bytes).\n" + kWithout);
  EXPECT_TRUE(apart.Err == warnings) << apart.Err.size() << " bytes, want " << warnings.size();
}

// Run from cron with `>&-` (or every standard descriptor closed), the log
// would be opened as descriptor 1 and the console written into it: the
// closed ones are put on /dev/null first, and the log ends as one run with
// open streams leaves it.
TEST(Streams, ClosedStandardDescriptorsNeverReachTheLog) {
  std::string log;
  for (int age = 30; age >= 1; --age)
    log += std::string(1, age % 3 ? '+' : '#') + " " + DateText(age) + " 10:00:00 BINK entry " +
           std::to_string(age) + (age == 5 ? "\r\nundated\r\n\r\n" : "\r\n");
  Scene sc;
  testutil::WriteFile(sc.Log, log);
  RunResult ref = testutil::Run({LOGSIEVE_BIN, "-f" + sc.Log, "-d14", "-l3", "-0"}, sc.Env());
  ASSERT_EQ(ref.Exit, 0) << ref.Out;
  const std::string clean = testutil::ReadFile(sc.Log);
  ASSERT_NE(clean, log);
  for (const char* closed : {">&-", "2>&-", "<&- >&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    testutil::WriteFile(sc.Log, log);
    RunResult r = testutil::Run({"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + closed,
                                 LOGSIEVE_BIN, "-f" + sc.Log, "-d14", "-l3", "-0"},
                                sc.Env());
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(testutil::ReadFile(sc.Log) == clean) << testutil::ReadFile(sc.Log);
    EXPECT_EQ(sc.Temp.List(), std::vector<std::string>{}) << "a work file is left";
    EXPECT_EQ(sc.Dir.List(), std::vector<std::string>{"mailer.log"});
  }
}
