// Whole runs of the built binary on real files: the log's bytes, the console
// text and the exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// Compared byte for byte from the first character of the output, so the leading and trailing empty
// lines count. TypicalRun and Announcements both expect "Cleaning up file" directly after it.
const std::string kBanner =
    "\n"
    "logsieve     v1.04     15 Jan 1996\n"
    "Written for FidoNet system operators; free software.\n"
    "A program to clean up Bink/Squish/Wimm log files.\n"
    "\n";

// The end anchor makes this the last thing a good run prints. kWith has none, because a failing
// run goes on to print its error text after the time.
const std::regex kWithout("\nlogsieve finished without errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n$");
const std::regex kWith("\nlogsieve finished with errors\\.  Execution time: +[0-9]+\\.[0-9] sec\\.\n");

// Dates are counted back from the day of the test run, so a limit such as -d14 splits the sample
// log the same way whatever the calendar says.
std::string D(int days_ago) { return testutil::DateText(days_ago); }

// A log of every kind of line, and what -d14 -0 leaves of it.
const std::string kLog =
    "+ " + D(30) + " 10:00:00 BINK old one\r\n"
    "  continuation of the old one\r\n"
    "\r\n"
    "# " + D(20) + " 10:00:01 BINK old two\r\n"
    "+ " + D(10) + " 10:00:02 BINK recent one   \r\n"
    "\r\n"
    "undated after\twith a tab\r\n"
    ": " + D(1) + " 10:00:03 BINK debug\r\n"
    "\r\n"
    "\r\n"
    "+ " + D(0) + " 10:00:04 BINK last line without end";
// Four of the 11 lines stay. -d14 drops the 30-day entry with its undated continuation and the
// 20-day entry; -0 drops the four empty lines. The undated line after the 10-day entry shares that
// entry's fate and is kept. Trailing blanks go, the TAB becomes "@", and the unfinished last line
// gains its CR LF.
const std::string kCleaned =
    "+ " + D(10) + " 10:00:02 BINK recent one\r\n"
    "undated after@with a tab\r\n"
    ": " + D(1) + " 10:00:03 BINK debug\r\n"
    "+ " + D(0) + " 10:00:04 BINK last line without end\r\n";

// The same log cleaned without options: every line back, trimmed, with the
// TAB replaced and the doubled empty line cut.
const std::string kPlain =
    "+ " + D(30) + " 10:00:00 BINK old one\r\n"
    "  continuation of the old one\r\n"
    "\r\n"
    "# " + D(20) + " 10:00:01 BINK old two\r\n"
    "+ " + D(10) + " 10:00:02 BINK recent one\r\n"
    "\r\n"
    "undated after@with a tab\r\n"
    ": " + D(1) + " 10:00:03 BINK debug\r\n"
    "\r\n"
    "+ " + D(0) + " 10:00:04 BINK last line without end\r\n";

// A log, a TEMP directory and a current directory, each of its own.
struct Scene {
  // Dir must stay declared before Log, whose initialiser calls Dir.File. With separate
  // directories, a leftover shows where it was made, and the listings of Temp and Cwd can be
  // expected empty.
  TempDir Dir, Temp, Cwd;
  std::string Log = Dir.File("mailer.log");

  explicit Scene(const std::string& content = kLog) { WriteFile(Log, content); }
  RunResult Go(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), LOGSIEVE_BIN);
    // TEMP goes in front of the caller's variables. TempNamesAMissingDirectory passes a TEMP of
    // its own and counts on that later one taking effect.
    env.insert(env.begin(), "TEMP=" + Temp.Path());
    return testutil::Run(args, env, Cwd.Path());
  }
  // Nothing of the run is left in TEMP or the current directory.
  void ExpectNoWorkFile() {
    // The streamed front() is evaluated only when the check fails, which is when the list has at
    // least one name, so it is not called on an empty vector.
    EXPECT_TRUE(Temp.List().empty()) << Temp.List().front();
    EXPECT_TRUE(Cwd.List().empty()) << Cwd.List().front();
  }
};

const std::string kFallback = "\nAttempting to use default work file.\n";

}  // namespace

TEST(Run, TypicalRun) {
  Scene sc;
  RunResult r = sc.Go({"-f" + sc.Log, "-d14", "-0"});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), kCleaned);
  // Holds everything up to the execution time, which differs from run to run and is matched by
  // pattern below. The unrecognised line is expected as it is written to the log, with "@" for the
  // TAB.
  std::string want = kBanner +
                     "Cleaning up file " + sc.Log + ".\n"
                     "Deleting entries older than 14 days.\n"
                     "Removing empty lines.\n" +
                     sc.Log + ":\n"
                     "Unrecognised entry: undated after@with a tab\n"
                     "Kept 4 of 11 lines (" + std::to_string(kCleaned.size()) + " of " +
                     std::to_string(kLog.size()) + " bytes).\n";
  // Has to be an ASSERT: on output shorter than the expected text, the substr(want.size()) that
  // follows would throw.
  ASSERT_EQ(r.Out.substr(0, want.size()), want);
  // regex_match must consume the whole remainder, so any extra output after the closing line fails
  // the test.
  EXPECT_TRUE(std::regex_match(r.Out.substr(want.size()),
                               std::regex("\nlogsieve finished without errors\\.  Execution time: "
                                          "+[0-9]+\\.[0-9] sec\\.\n")))
      << r.Out;
  sc.ExpectNoWorkFile();
  EXPECT_EQ(sc.Dir.List(), std::vector<std::string>{"mailer.log"});
}

TEST(Run, RelativeNamesAndNoTemp) {
  // TEMP unset: the work file goes to the current directory, and goes away.
  Scene sc;
  WriteFile(sc.Cwd.File("mailer.log"), kLog);
  // Calls Run directly because Go would set TEMP to the scene's directory. The bare name is
  // resolved against the current directory, and the message is expected to show the full path.
  RunResult r = testutil::Run({LOGSIEVE_BIN, "-fmailer.log"}, {"TEMP="}, sc.Cwd.Path());
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Cleaning up file " + sc.Cwd.File("mailer.log") + ".\n")) << r.Out;
  EXPECT_EQ(ReadFile(sc.Cwd.File("mailer.log")), kPlain);
  // ExpectNoWorkFile does not fit here, since the log itself lies in the current directory; the
  // listing must hold the log and nothing else.
  EXPECT_EQ(sc.Cwd.List(), std::vector<std::string>{"mailer.log"});
}

// The last case gives /l3 before /d1 but expects the deletion line first: the announcements have a
// fixed order, not that of the command line. A limit of 1 is worded "today" instead of "1 days".
TEST(Run, Announcements) {
  struct Case { std::vector<std::string> opts; std::string lines; } cases[] = {
      {{"-d1"}, "Deleting entries older than today.\n"},
      {{"-d14"}, "Deleting entries older than 14 days.\n"},
      {{"-l3"}, "Log level set to 3.\n"},
      {{"/l3", "/d1", "/0"},
       "Deleting entries older than today.\nLog level set to 3.\nRemoving empty lines.\n"},
  };
  for (const Case& c : cases) {
    Scene sc;
    // Reuses the case's own switch character, so "/l3" leads to "/f" plus the path and "-d1" to
    // "-f" plus the path.
    std::vector<std::string> args = {c.opts[0].substr(0, 1) + "f" + sc.Log};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    RunResult r = sc.Go(args);
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, kBanner + "Cleaning up file " + sc.Log + ".\n" + c.lines)) << r.Out;
    EXPECT_TRUE(std::regex_search(r.Out, kWithout)) << r.Out;
    sc.ExpectNoWorkFile();
  }
}

TEST(Run, MissingLog) {
  Scene sc;
  RunResult r = testutil::Run({LOGSIEVE_BIN, "-fnothere.log", "-d14"},
                              {"TEMP=" + sc.Temp.Path()}, sc.Cwd.Path());
  EXPECT_EQ(r.Exit, 10);
  EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
  EXPECT_TRUE(Has(r.Out, " sec.\nError 2 - FILE NOT FOUND.\nFile name: " +
                             sc.Cwd.File("nothere.log") +
                             "\nThe assigned file name does not specify an existing file.\n"))
      << r.Out;
  // The missing log has to be noticed before the run announces any cleaning.
  EXPECT_FALSE(Has(r.Out, "Cleaning up")) << r.Out;
  sc.ExpectNoWorkFile();
}

TEST(Run, TempNamesAMissingDirectory) {
  Scene sc;
  // File only supplies the name here; the directory is not created. Unlike an unusable -t name,
  // which falls back to the default, a TEMP that does not exist ends the run with exit code 10.
  std::string missing = sc.Temp.File("gone");
  RunResult r = sc.Go({"-f" + sc.Log, "-d14"}, {"TEMP=" + missing});
  EXPECT_EQ(r.Exit, 10);
  EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Error 3 - PATH NOT FOUND.\nFile name: DOS unique name: " + missing +
                             "/\n"))
      << r.Out;
  EXPECT_EQ(ReadFile(sc.Log), kLog);
  sc.ExpectNoWorkFile();
}

TEST(Run, UnusableWorkFileFallsBackToTheDefault) {
  struct Case {
    // Labels the trace and also picks the expected message: the test compares it with "the log
    // with dots", so that text must change in both places.
    const char* name;
    // Makes the -t name in `dir`; returns the name as given on the command line.
    std::string (*make)(const TempDir& dir, const std::string& log);
  } cases[] = {
      {"missing directory", [](const TempDir& d, const std::string&) { return d.File("no/w.tmp"); }},
      {"the log by path", [](const TempDir&, const std::string& log) { return log; }},
      {"the log with dots",
       [](const TempDir& d, const std::string&) { return d.Path() + "/./x/../mailer.log"; }},
      {"a symlink to the log",
       [](const TempDir& d, const std::string& log) {
         // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
         // returns a string.
         EXPECT_EQ(symlink(log.c_str(), d.File("soft").c_str()), 0);
         return d.File("soft");
       }},
      {"a hard link to the log",
       [](const TempDir& d, const std::string& log) {
         EXPECT_EQ(link(log.c_str(), d.File("hard").c_str()), 0);
         return d.File("hard");
       }},
      {"a directory",
       [](const TempDir& d, const std::string&) {
         EXPECT_EQ(mkdir(d.File("adir").c_str(), 0700), 0);
         return d.File("adir");
       }},
      {"a FIFO",
       [](const TempDir& d, const std::string&) {
         // A plain write-only open of a FIFO waits for a reader, so this case also shows that the
         // run does not hang on one.
         EXPECT_EQ(mkfifo(d.File("fifo").c_str(), 0600), 0);
         return d.File("fifo");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    // The dotted name passes through "x/..", which the system resolves only if x exists.
    ASSERT_EQ(mkdir(sc.Dir.File("x").c_str(), 0700), 0);
    std::string work = c.make(sc.Dir, sc.Log);
    // Taken after make, so the link, directory or FIFO just created belongs to the expected
    // listing.
    std::vector<std::string> before = sc.Dir.List();
    RunResult r = sc.Go({"-f" + sc.Log, "-d14", "-0", "-t" + work});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    // The dotted name is reported in its resolved form, which is the log's path; the other names
    // are reported as given.
    std::string shown = std::string(c.name) == "the log with dots" ? sc.Log : work;
    EXPECT_TRUE(Has(r.Out, "\nUnable to open " + shown + kFallback + "Cleaning up file ")) << r.Out;
    EXPECT_TRUE(std::regex_search(r.Out, kWithout)) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), kCleaned);
    EXPECT_EQ(sc.Dir.List(), before);  // nothing made, nothing removed
    sc.ExpectNoWorkFile();
  }
}

TEST(Run, LinksToTheLogStayLinks) {
  Scene sc;
  ASSERT_EQ(symlink(sc.Log.c_str(), sc.Dir.File("soft").c_str()), 0);
  ASSERT_EQ(link(sc.Log.c_str(), sc.Dir.File("hard").c_str()), 0);
  for (const char* name : {"soft", "hard"}) {
    // Restores the full log, since the first pass has already cleaned it.
    WriteFile(sc.Log, kLog);
    RunResult r = sc.Go({"-f" + sc.Log, "-d14", "-0", "-t" + sc.Dir.File(name)});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the log.
    ASSERT_EQ(lstat(sc.Dir.File("soft").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(sc.Log.c_str(), &st), 0);
    // The log's own name and "hard" make two; the symbolic link does not count. A run that put a
    // new file in the log's place would leave 1 here, and "hard" would still hold the old text.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(ReadFile(sc.Dir.File("hard")), kCleaned);
  }
}

// A -t file is used when the run creates it, or when it is there empty and
// the run's own; either way it goes at the end.
TEST(Run, NamedWorkFileIsUsedAndRemoved) {
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "empty file there" : "no file there");
    Scene sc;
    std::string work = sc.Dir.File("work.tmp");
    // An existing file is accepted only because it is empty; one with content is the user's.
    if (there) WriteFile(work, "");
    RunResult r = sc.Go({"-f" + sc.Log, "-d14", "-0", "-t" + work});
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_FALSE(Has(r.Out, "Unable to open")) << r.Out;
    EXPECT_EQ(ReadFile(sc.Log), kCleaned);
    EXPECT_FALSE(Exists(work));
    sc.ExpectNoWorkFile();
  }
}

TEST(Run, NamedWorkFileUntouchedWhenTheRunEndsFirst) {
  // Exit code 1 stands for a refused command line, 10 for an error met while running. A limit of
  // 400 days is refused, while NoWorkFileLeftByAnyEnd has 365 accepted.
  struct Case { const char* name; int exit; bool log_there; std::vector<std::string> tail; } cases[] = {
      {"refused after -t", 1, true, {"-zzz"}},
      {"refused value after -t", 1, true, {"-d400"}},
      {"missing log", 10, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool exists : {true, false}) {
      Scene sc;
      if (!c.log_there) {
        ASSERT_EQ(unlink(sc.Log.c_str()), 0);
      }
      std::string work = sc.Dir.File("precious.txt");
      if (exists) WriteFile(work, "the user's own file\r\n");
      // -t comes first, so the run has already read the work file's name when it meets the
      // argument or the missing log that ends it.
      std::vector<std::string> args = {"-t" + work, "-f" + sc.Log};
      args.insert(args.end(), c.tail.begin(), c.tail.end());
      RunResult r = sc.Go(args);
      EXPECT_EQ(r.Exit, c.exit) << r.Out;
      EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
      // Checks both directions: an existing file is not removed, and an absent one is not created.
      EXPECT_EQ(Exists(work), exists);
      if (exists) {
        EXPECT_EQ(ReadFile(work), "the user's own file\r\n");
      }
      if (c.log_there) {
        EXPECT_EQ(ReadFile(sc.Log), kLog);
      }
      sc.ExpectNoWorkFile();
    }
  }
}

// Root may write any file, so the run drops to nobody; the same run on a
// writable log shows that nothing else stands in the way.
TEST(Run, ReadOnlyLogIsError5) {
  for (mode_t mode : {mode_t{0444}, mode_t{0666}}) {
    Scene sc;
    // The dropped user must be able to enter these directories and create files in them; otherwise
    // the writable case would fail too and prove nothing about the log's mode.
    for (const std::string& d : {sc.Dir.Path(), sc.Temp.Path(), sc.Cwd.Path()})
      ASSERT_EQ(chmod(d.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sc.Log.c_str(), mode), 0);
    std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + sc.Log, "-d14", "-0"};
    if (geteuid() == 0) argv = testutil::AsNobodyCommand(argv);
    RunResult r = testutil::Run(argv, {"TEMP=" + sc.Temp.Path()}, sc.Cwd.Path());
    if (mode == 0444) {
      EXPECT_EQ(r.Exit, 10) << r.Out;
      EXPECT_TRUE(std::regex_search(r.Out, kWith)) << r.Out;
      EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + sc.Log + "\n")) << r.Out;
      EXPECT_EQ(ReadFile(sc.Log), kLog);
    } else {
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_EQ(ReadFile(sc.Log), kCleaned);
    }
    sc.ExpectNoWorkFile();
  }
}

TEST(Run, LogThatIsNoRegularFile) {
  Scene sc;
  ASSERT_EQ(mkfifo(sc.Dir.File("fifo").c_str(), 0600), 0);
  // Reading /dev/zero has no end and a FIFO may block, so the run has to refuse these by file type
  // before reading them.
  for (std::string log : {sc.Dir.File("fifo"), sc.Dir.Path(), std::string("/dev/zero")}) {
    RunResult r = sc.Go({"-f" + log});
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + log + "\n")) << r.Out;
    sc.ExpectNoWorkFile();
  }
}

TEST(Run, NoWorkFileLeftByAnyEnd) {
  struct Case { std::vector<std::string> args; int exit; } cases[] = {
      {{"-f@LOG"}, 0},
      {{"-f@LOG", "-l0", "-d365"}, 0},
      {{"-f@LOG", "-l9"}, 1},
      {{}, 1},
      {{"-f@LOG.missing"}, 10},
      {{"-f@LOG", "-t@LOG"}, 0},
  };
  for (const Case& c : cases) {
    Scene sc;
    std::vector<std::string> args;
    for (std::string a : c.args) {
      size_t at = a.find("@LOG");
      if (at != std::string::npos) a.replace(at, 4, sc.Log);
      args.push_back(a);
    }
    RunResult r = sc.Go(args);
    EXPECT_EQ(r.Exit, c.exit) << r.Out;
    EXPECT_TRUE(std::regex_search(r.Out, c.exit == 0 ? kWithout : kWith)) << r.Out;
    sc.ExpectNoWorkFile();
    std::vector<std::string> names = sc.Dir.List();
    EXPECT_EQ(names, std::vector<std::string>{"mailer.log"});
  }
}

TEST(Run, EmptyLogStaysEmpty) {
  Scene sc("");
  RunResult r = sc.Go({"-f" + sc.Log, "-0", "-d1"});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Kept 0 of 0 lines (")) << r.Out;
  // No line ending may be added here: the CR LF completes an unfinished last line, and an empty
  // log has none.
  EXPECT_EQ(ReadFile(sc.Log), "");
  sc.ExpectNoWorkFile();
}
