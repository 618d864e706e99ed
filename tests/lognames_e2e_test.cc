// The journal belongs to the log file, not to the name a run was given: a
// run killed after the emptying through a symlink, a second hard link or a
// bind mount of the log, then a run through the real name, which finds the
// journal (beside the log's resolved path, or through the log's mark) and
// finishes the job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "injectorlib.h"
#include "safetyutil.h"
#include "testutil.h"

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

constexpr char kMark[] = "user.logsieve.journal";

// Entries from 30 days old down to 1 day old, in time order, of every
// severity, with empty and undated lines: -d14 -l3 -0 removes some of each
// kind. About 1 MB, so that the pass writes the log many times.
std::string OrderedLog(int lines = 24000) {
  std::string log;
  const char sev[] = "!+*-#:";
  for (int i = 0; i < lines; ++i) {
    int age = 30 - i * 30 / lines;
    log += std::string(1, sev[i % 6]) + " " + testutil::DateText(age) + " 12:00:00 BINK  line " +
           std::to_string(i) + "\r\n";
    if (i % 17 == 0) log += "\r\n";
    if (i % 23 == 0) log += "   detail of " + std::to_string(i) + "\r\n";
  }
  return log;
}

// The log's mark; "-" when it has none, "unsupported" where its file system
// keeps no user attributes.
std::string MarkOf(const std::string& path) {
  char buf[4096];
  ssize_t n = getxattr(path.c_str(), kMark, buf, sizeof buf);
  if (n < 0 && errno == ENOTSUP) return "unsupported";
  if (n < 0) return errno == ENODATA ? "-" : std::string("error ") + strerror(errno);
  return std::string(buf, static_cast<size_t>(n));
}

void SetMark(const std::string& path, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), kMark, value.data(), value.size(), 0), 0) << strerror(errno);
}

struct Site {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string Log = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  std::vector<std::string> Opts = {"-d14", "-l3", "-0"};
  std::string Content = OrderedLog();
  std::string Clean = safety::Cleaned(Content, Opts);  // what one undisturbed run leaves

  Site() {
    mkdir(Mail.c_str(), 0755);
    mkdir(Spool.c_str(), 0755);
  }
  // Writes the log; after the mounts, where the log's directory is one.
  void Lay() { WriteFile(Log, Content); }
  RunResult Go(const std::string& name, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {safety::Bin(), "-f" + name};
    argv.insert(argv.end(), Opts.begin(), Opts.end());
    std::vector<std::string> e = {"TEMP=" + Spool, "TMPDIR="};
    e.insert(e.end(), env.begin(), env.end());
    return testutil::Run(argv, e, Dir.Path());
  }
  // Killed at the pass's first write on the log, after the emptying. The
  // injector matches the path the descriptor was opened with: `opened` is
  // the last part of it.
  RunResult Kill(const std::string& name, const std::string& opened) {
    return Go(name, {testutil::InjectorPreload(), "LOGSIEVE_FI_CALL=write", "LOGSIEVE_FI_NTH=1",
                     "LOGSIEVE_FI_PATH=/" + opened, "LOGSIEVE_FI_ACTION=sigkill"});
  }
};

TEST(OtherName, CrashThroughItIsFinishedThroughTheRealName) {
  enum How { Symlink, HardLink, BindFile, SymlinkNoAttributes };
  struct Case {
    const char* name;
    How how;
  } cases[] = {
      {"a symlink", Symlink},
      {"a hard link in another directory", HardLink},
      {"a bind mount of the file", BindFile},
      {"a symlink, the log on a file system without user attributes", SymlinkNoAttributes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    safety::Mount m;
    std::string other, opened, journal;
    switch (c.how) {
      case SymlinkNoAttributes:
        ASSERT_TRUE(m.Ramfs(site.Mail)) << "mounting a ramfs needs root: " << strerror(errno);
        [[fallthrough]];
      case Symlink:
        site.Lay();
        other = site.Dir.File("link.log");
        ASSERT_EQ(symlink(site.Log.c_str(), other.c_str()), 0);
        opened = "mailer.log";  // the link's target is what is opened
        journal = site.Journal;
        break;
      case HardLink:
        site.Lay();
        mkdir(site.Dir.File("other").c_str(), 0755);
        other = site.Dir.File("other/link.log");
        ASSERT_EQ(link(site.Log.c_str(), other.c_str()), 0);
        opened = "link.log";
        journal = site.Dir.File("other/.link.log.logsieve");
        break;
      case BindFile:
        site.Lay();
        mkdir(site.Dir.File("bound").c_str(), 0755);
        other = site.Dir.File("bound/other.log");
        WriteFile(other, "");
        ASSERT_TRUE(m.Bind(site.Log, other)) << "mount --bind needs root: " << strerror(errno);
        opened = "other.log";
        journal = site.Dir.File("bound/.other.log.logsieve");
        break;
    }
    RunResult r = site.Kill(other, opened);
    ASSERT_EQ(r.Exit, 128 + SIGKILL) << r.Out;
    ASSERT_LT(ReadFile(site.Log).size(), site.Clean.size()) << "killed after the emptying";
    EXPECT_TRUE(Exists(journal)) << journal;
    const std::string none = c.how == SymlinkNoAttributes ? "unsupported" : "-";
    EXPECT_EQ(MarkOf(site.Log), c.how == SymlinkNoAttributes ? none : journal);

    r = site.Go(site.Log);
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Found " + journal + ": a run was interrupted on ")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Finished the run that was interrupted on ")) << r.Out;
    EXPECT_TRUE(ReadFile(site.Log) == site.Clean) << "log is not what one run leaves";
    EXPECT_FALSE(Exists(journal));
    EXPECT_EQ(MarkOf(site.Log), none);
    EXPECT_EQ(safety::ListDir(site.Mail), std::vector<std::string>{"mailer.log"});
    EXPECT_EQ(safety::ListDir(site.Spool), std::vector<std::string>{});
    std::string dir = other.substr(0, other.find_last_of('/'));
    if (dir != site.Dir.Path()) {
      EXPECT_EQ(safety::ListDir(dir), std::vector<std::string>{other.substr(dir.size() + 1)});
    }
  }
}

// A mark that names no journal is removed, and the run cleans as usual;
// nothing beside the name it gives is touched.
TEST(OtherName, StaleMarkIsClearedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    const char* mark;   // under the site's directory
    const char* there;  // a file that must stay as it is
  } cases[] = {
      {"a journal that is gone", "/mail/.gone.log.logsieve", "/mail/.gone.log.logsieve.new"},
      {"a file that is no journal", "/victim", "/victim"},
      {"a relative name", "victim", "/victim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.Lay();
    std::string mark = c.mark[0] == '/' ? site.Dir.Path() + c.mark : c.mark;
    std::string there = site.Dir.Path() + c.there;
    WriteFile(there, "not the run's\n");
    SetMark(site.Log, mark);
    RunResult r = site.Go(site.Log);
    EXPECT_EQ(r.Exit, 0) << r.Out;
    EXPECT_FALSE(Has(r.Out, mark)) << r.Out;
    EXPECT_TRUE(ReadFile(site.Log) == site.Clean);
    EXPECT_EQ(MarkOf(site.Log), "-");
    EXPECT_EQ(ReadFile(there), "not the run's\n");
  }
}

// A mark is only a pointer: a journal it names that records another log's
// identity is not trusted, and nothing changes, as for a foreign journal
// beside the log. The other log's own run still settles that journal.
TEST(OtherName, MarkNamingAnotherLogsJournalIsNotTrusted) {
  Site site;
  site.Lay();
  std::string other_dir = site.Dir.File("other");
  mkdir(other_dir.c_str(), 0755);
  std::string other = other_dir + "/other.log";
  std::string foreign = other_dir + "/.other.log.logsieve";
  WriteFile(other, site.Content);
  ASSERT_EQ(site.Kill(other, "other.log").Exit, 128 + SIGKILL);
  ASSERT_TRUE(Exists(foreign));
  ASSERT_EQ(MarkOf(other), foreign);
  SetMark(site.Log, foreign);
  std::string journal = ReadFile(foreign);
  std::string half = ReadFile(other);

  for (int i = 0; i < 2; ++i) {
    RunResult r = site.Go(site.Log);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Found " + foreign + ", left by an interrupted run: it cannot be "
                           "trusted (written for another file)."))
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "File name: " + foreign + "\n")) << r.Out;
    EXPECT_TRUE(ReadFile(site.Log) == site.Content);
    EXPECT_EQ(MarkOf(site.Log), foreign);
    EXPECT_TRUE(ReadFile(foreign) == journal);
    EXPECT_TRUE(ReadFile(other) == half);
  }

  RunResult r = site.Go(other);
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(ReadFile(other) == site.Clean);
  EXPECT_FALSE(Exists(foreign));
  EXPECT_EQ(MarkOf(other), "-");
  // The journal gone, the mark names nothing now: cleared, and the log cleaned.
  r = site.Go(site.Log);
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(ReadFile(site.Log) == site.Clean);
  EXPECT_EQ(MarkOf(site.Log), "-");
}

// The recovery writes beside the journal a mark names: a road with a link
// on it, or, for a run as root, a directory of another user, is not
// followed, and nothing changes.
TEST(OtherName, MarkAlongAnUnsafeRoadIsNotFollowed) {
  struct Case {
    const char* name;
    bool link;  // else the journal's directory is handed to another user
    const char* why;
  } cases[] = {
      {"a symlinked directory", true, "reached through a symbolic link"},
      {"another user's directory", false, "in a directory another user can change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    site.Lay();
    std::string dir = site.Dir.File("other");
    mkdir(dir.c_str(), 0755);
    std::string other = dir + "/link.log";
    ASSERT_EQ(link(site.Log.c_str(), other.c_str()), 0);
    ASSERT_EQ(site.Kill(other, "link.log").Exit, 128 + SIGKILL);
    std::string journal = dir + "/.link.log.logsieve";
    ASSERT_EQ(MarkOf(site.Log), journal);
    std::string named = journal;
    if (c.link) {
      ASSERT_EQ(symlink(dir.c_str(), site.Dir.File("via").c_str()), 0);
      named = site.Dir.File("via/.link.log.logsieve");
      SetMark(site.Log, named);
    } else {
      ASSERT_EQ(chown(dir.c_str(), testutil::kNobody, testutil::kNobody), 0)
          << "handing a directory to another user needs root: " << strerror(errno);
    }
    std::string log = ReadFile(site.Log);
    std::string kept = ReadFile(journal);
    RunResult r = site.Go(site.Log);
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Found " + named + ", left by an interrupted run: it cannot be "
                           "trusted (" + c.why + ")."))
        << r.Out;
    EXPECT_TRUE(ReadFile(site.Log) == log);
    EXPECT_TRUE(ReadFile(journal) == kept);
    EXPECT_EQ(MarkOf(site.Log), named);
  }
}

}  // namespace
