/*
 * Runs the whole program inside the test process on logs in temporary directories, and checks the
 * exit code, the console text and which files remain. The tests go through RunIn, which starts
 * each run from a fresh state, so that only the files on disk pass from one run to the next. Where
 * TEMP points to a directory of its own, a work file left behind shows up there, apart from the
 * files beside the log.
 */
#include "run/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "run/run.h"
#include "testutil.h"

using namespace run;

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

struct InRun {
  // Differs from the exit codes the tests expect, 0 and 10, so a result never filled in cannot
  // pass.
  int Code = -1;
  std::string Out;
};

// A whole run inside this process, with TEMP set to `temp` (unset when
// empty) and the console captured.
InRun RunIn(std::vector<std::string> args, const std::string& temp) {
  // TEMP belongs to the whole process, so it is set before the run and unset after it, lest a
  // later test inherit it.
  if (temp.empty()) unsetenv("TEMP");
  else setenv("TEMP", temp.c_str(), 1);
  // Declared before the state, so the string whose address the console is given outlives the
  // console.
  InRun r;
  RunState s;
  // Args holds argv[0] first, so a program name has to stand before the options.
  s.Args = {"logsieve"};
  s.Args.insert(s.Args.end(), args.begin(), args.end());
  s.Con = platform::Console(&r.Out);
  r.Code = RunProgram(s);
  unsetenv("TEMP");
  return r;
}

// Three entries, 30, 2 and 1 days old: a limit of 14 days takes in the first alone. Single empty
// lines part them, and the TAB is the one character the cleaning changes when no option is given.
const std::string kLog =
    "+ " + testutil::DateText(30) + " 10:00:00 BINK old entry\r\n"
    "\r\n"
    "# " + testutil::DateText(2) + " 10:00:00 BINK recent\tentry\r\n"
    "\r\n"
    ": " + testutil::DateText(1) + " 10:00:00 BINK debug entry\r\n";

}  // namespace

// The last case gives its options in the reverse of the order expected, since the announcement has
// a fixed order: age, level, empty lines. The -l0 case shows that a level of 0 still counts as
// given.
TEST(Setup, Announcements) {
  struct Case {
    std::vector<std::string> opts;
    std::vector<std::string> want;  // lines after "Cleaning up file"
  } cases[] = {
      {{}, {}},
      {{"-d1"}, {"Deleting entries older than today."}},
      {{"-d14"}, {"Deleting entries older than 14 days."}},
      {{"-d365"}, {"Deleting entries older than 365 days."}},
      {{"-l3"}, {"Log level set to 3."}},
      {{"-l0"}, {"Log level set to 0."}},
      {{"-0"}, {"Removing empty lines."}},
      {{"-0", "-l3", "-d14"},
       {"Deleting entries older than 14 days.", "Log level set to 3.", "Removing empty lines."}},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, because a run rewrites its log.
    TempDir dir;
    std::string log = dir.File("mailer.log");
    WriteFile(log, kLog);
    std::vector<std::string> args = {"-f" + log};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    InRun r = RunIn(args, dir.Path());
    ASSERT_EQ(r.Code, 0) << r.Out;
    // The expected lines are joined into one block, so a line too many between them fails the
    // match as well as a missing one.
    std::string block = "\nCleaning up file " + log + ".\n";
    for (const std::string& line : c.want) block += line + "\n";
    ASSERT_TRUE(Has(r.Out, block)) << r.Out;
    // Nothing else is announced.
    size_t after = r.Out.find(block) + block.size();
    for (const char* other : {"Deleting entries", "Log level", "Removing empty"})
      EXPECT_EQ(r.Out.find(other, after), std::string::npos) << other << "\n" << r.Out;
    // TEMP is the log's own directory here, so both a leftover work file and a leftover journal
    // would be listed.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  }
}

// The log is opened before anything is announced or a work file is made, so a missing one ends the
// run with neither, and the open does not create it.
TEST(Setup, MissingLogCreatesNoWorkFile) {
  TempDir dir, temp;
  std::string log = dir.File("missing.log");
  InRun r = RunIn({"-f" + log, "-d14"}, temp.Path());
  EXPECT_EQ(r.Code, 10);
  EXPECT_TRUE(Has(r.Out, "Error 2 - FILE NOT FOUND.\nFile name: " + log + "\n")) << r.Out;
  EXPECT_FALSE(Has(r.Out, "Cleaning up file")) << r.Out;
  EXPECT_TRUE(temp.List().empty());
  EXPECT_FALSE(Exists(log));
}

// Both names exist, hence error 5 and not the error 2 of a missing log.
TEST(Setup, LogThatIsNoRegularFileIsRefused) {
  TempDir dir, temp;
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  for (const char* name : {"adir", "fifo"}) {
    std::string log = dir.File(name);
    InRun r = RunIn({"-f" + log}, temp.Path());
    EXPECT_EQ(r.Code, 10) << name;
    EXPECT_TRUE(Has(r.Out, "Error 5 - FILE ACCESS DENIED.\nFile name: " + log + "\n")) << r.Out;
    EXPECT_TRUE(temp.List().empty()) << name;
  }
}

// The work file is made before the log is emptied, so the failure leaves the log as it was. With
// or without its final slash, TEMP is shown with one.
TEST(Setup, MissingTempDirectoryIsError3) {
  TempDir dir;
  std::string log = dir.File("mailer.log");
  WriteFile(log, kLog);
  for (std::string temp : {dir.File("nowhere"), dir.File("nowhere/")}) {
    InRun r = RunIn({"-f" + log}, temp);
    EXPECT_EQ(r.Code, 10);
    EXPECT_TRUE(Has(r.Out, "Error 3 - PATH NOT FOUND.\nFile name: DOS unique name: " +
                               dir.File("nowhere/") + "\n"))
        << r.Out;
    EXPECT_EQ(ReadFile(log), kLog);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
  }
}

TEST(Setup, UnusableWorkFileNameFallsBack) {
  TempDir dir, temp;
  std::string log = dir.File("mailer.log");
  ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(log.c_str(), dir.File("link").c_str()), 0);
  // In turn: a missing directory, a directory, the log itself, a link to the log, and the log
  // under another spelling.
  const char* names[] = {"nodir/work.tmp", "adir", "mailer.log", "link", "./mailer.log"};
  for (const char* name : names) {
    // Written anew each time, as the run before has turned the TAB into '@'.
    WriteFile(log, kLog);
    std::string work = dir.File(name);
    InRun r = RunIn({"-f" + log, "-t" + work}, temp.Path());
    ASSERT_EQ(r.Code, 0) << name << "\n" << r.Out;
    // The message drops the "./", but names a link by its own name and not by its target.
    std::string shown = std::string(name) == "./mailer.log" ? log : work;
    EXPECT_TRUE(Has(r.Out, "Unable to open " + shown + "\nAttempting to use default work file.\n"))
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "without errors.")) << r.Out;
    // The log is cleaned, not emptied: only trailing blanks, control
    // characters and doubled empty lines could change, and there are none
    // but the TAB.
    std::string want = kLog;
    want[want.find('\t')] = '@';
    EXPECT_EQ(ReadFile(log), want) << name;
    EXPECT_TRUE(temp.List().empty()) << name;
  }
  EXPECT_FALSE(Exists(dir.File("nodir")));
}

TEST(Setup, NamedWorkFileIsUsedAndRemoved) {
  TempDir dir, temp;
  std::string log = dir.File("mailer.log"), work = dir.File("work.tmp");
  WriteFile(log, kLog);
  // An empty file that already exists may serve as the work file, and is removed at the end like
  // one the run made.
  WriteFile(work, "");
  InRun r = RunIn({"-f" + log, "-t" + work, "-d14"}, temp.Path());
  EXPECT_EQ(r.Code, 0) << r.Out;
  EXPECT_FALSE(Has(r.Out, "Unable to open")) << r.Out;
  EXPECT_FALSE(Exists(work));
  EXPECT_TRUE(temp.List().empty());
}

// A -t name that leads to something the run must not empty: a file with
// content (a user's notes, a killed run's work file), a link. It is left as
// it is and the default work file serves.
TEST(Setup, NamedWorkFileWithContentOrALinkIsLeftAlone) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to an empty file" : "a file with content");
    TempDir dir, temp;
    std::string log = dir.File("mailer.log"), work = dir.File("work.tmp");
    std::string target = dir.File("target");
    WriteFile(log, kLog);
    if (link) {
      // The target is empty, so that the link alone can be the reason for the refusal.
      WriteFile(target, "");
      ASSERT_EQ(symlink(target.c_str(), work.c_str()), 0);
    } else {
      WriteFile(work, "notes of the sysop\n");
    }
    InRun r = RunIn({"-f" + log, "-t" + work, "-d14"}, temp.Path());
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Unable to open " + work + "\nAttempting to use default work file.\n"))
        << r.Out;
    if (link) {
      struct stat st;
      // lstat looks at the link itself; stat would follow it to the target.
      ASSERT_EQ(lstat(work.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadFile(target), "");
    } else {
      EXPECT_EQ(ReadFile(work), "notes of the sysop\n");
    }
    EXPECT_TRUE(temp.List().empty());
  }
}

TEST(Setup, LockedLogIsError33) {
  TempDir dir, temp;
  std::string log = dir.File("mailer.log");
  WriteFile(log, kLog);
  int fd = open(log.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so this one conflicts with the run's own
  // open of the log even within one process.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  InRun r = RunIn({"-f" + log, "-d14"}, temp.Path());
  // Closing the descriptor drops the test's lock, which the last run below needs.
  close(fd);
  EXPECT_EQ(r.Code, 10);
  EXPECT_TRUE(Has(r.Out, "Error 33 - LOCK VIOLATION.\nFile name: " + log + "\n")) << r.Out;
  EXPECT_EQ(ReadFile(log), kLog);
  EXPECT_TRUE(temp.List().empty());
  // The lock is released at the end of a run: the next one may go ahead.
  EXPECT_EQ(RunIn({"-f" + log}, temp.Path()).Code, 0);
}
