// The preview (-n) and the archive of removed lines (-a), through the built
// binary: a preview judges as a real run does and changes nothing, and the
// archive gets each removed line once, run after run.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

using testutil::DateText;
using testutil::Has;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string Entry(char severity, int back, const std::string& text) {
  return std::string(1, severity) + " " + DateText(back) + " 10:00:00 " + text;
}

// A husky run's header with its full date, `back` days ago.
std::string Header(int back) {
  time_t t = time(nullptr) - static_cast<time_t>(back) * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char b[64];
  strftime(b, sizeof b, "----------  %a %d %b %Y, hpt/lnx 1.9.0", &tm);
  return b;
}

// The archive's text: a compressed one read back by zcat, which must
// find every member whole (an empty file has none).
std::string Unpacked(const std::string& path) {
  if (path.size() < 3 || path.substr(path.size() - 3) != ".gz" || ReadFile(path).empty())
    return ReadFile(path);
  testutil::RunResult r = testutil::RunApart({"/bin/sh", "-c", "exec zcat -- \"$0\"", path});
  EXPECT_EQ(r.Exit, 0) << "zcat: " << r.Err;
  return r.Out;
}

struct Format {
  const char* Name;
  std::string Log;
  std::vector<std::string> Options;
};

std::vector<Format> Formats() {
  std::string bink = Entry('+', 40, "BINK old call") + "\n\n" + Entry('#', 30, "BINK old debug") +
                     "\n  free text in the cut\n" + Entry('*', 5, "BINK call") + "\n" +
                     Entry('#', 5, "BINK debug   ") + "\n\n\n" + Entry('>', 4, "FMAIL toss") +
                     "\nundated \x01 line\n" + Entry('!', 1, "BINK error") + "\n";
  std::string binkd = Entry('-', 20, "[501] call to 2:999/1") + "\r\n" +
                      Entry('?', 3, "[502] session error") + "\r\n" +
                      Entry(' ', 3, "[502] chatter") + "\r\n" + Entry('+', 2, "[503] done") +
                      "\r\n\r\n" + Entry('-', 1, "[504] recv") + "\r\n";
  std::string husky = Header(60) + "\n1 07:25:16  Start\n2 07:25:17  Toss\n\n" + Header(2) +
                      "\n1 08:00:00  Start\n\n2 08:00:01  End\n";
  std::string years;
  for (int back = 1100; back >= 0; back -= 37)
    years += Entry(back % 2 ? '+' : '-', back, "line " + std::to_string(back)) + "\n";
  std::string undated = "Dec 22 15:01:57 node mailer: up\n\n\nDec 22 15:02:00 node mailer: down\n";
  return {
      {"Bink", bink, {"-d14", "-l3", "-0"}},
      {"Bink, tidy only", bink, {}},
      {"binkd", binkd, {"-d7", "-l1"}},
      {"husky", husky, {"-d30", "-0"}},
      {"several years", years, {"-d300", "-l1"}},
      {"no dates", undated, {"-d14", "-l3", "-0"}},
  };
}

struct Ran {
  int Exit = -1;
  std::string Out, Log, Archive;
  std::vector<std::string> Listing, Work;
};

// One run on `log` in a directory of its own, its work place apart; the
// preview is also given a -t name, which it must not create.
Ran RunOn(const Format& f, bool preview, const std::string& archive_name) {
  TempDir dir, work;
  const std::string log = dir.File("mailer.log"), archive = dir.File(archive_name);
  WriteFile(log, f.Log);
  std::vector<std::string> argv = {LOGSIEVE_BIN, "-f" + log, "-a" + archive};
  argv.insert(argv.end(), f.Options.begin(), f.Options.end());
  if (preview) {
    argv.push_back("-n");
    argv.push_back("-t" + work.File("given.tmp"));
  }
  testutil::RunResult r = testutil::Run(argv, {"TEMP=" + work.Path()}, dir.Path());
  return {r.Exit, r.Out, ReadFile(log), Unpacked(archive), dir.List(), work.List()};
}

std::string SummaryOf(const std::string& out, const std::string& lead) {
  std::smatch m;
  std::regex re(lead + " (\\d+ of \\d+ lines \\(\\d+ of \\d+ bytes\\)\\.)\n");
  return std::regex_search(out, m, re) ? m[1].str() : "no summary in: " + out;
}

}  // namespace

// The preview's verdict is the real run's, line for line: the same counts,
// the same archive, and the log, its directory and the work place as they
// were.
TEST(Preview, SameVerdictAsARealRun) {
  for (const Format& f : Formats()) {
    SCOPED_TRACE(f.Name);
    Ran look = RunOn(f, true, "removed.log");
    Ran cut = RunOn(f, false, "removed.log");
    EXPECT_EQ(RunOn(f, true, "removed.log.gz").Archive, cut.Archive);
    ASSERT_EQ(look.Exit, 0) << look.Out;
    ASSERT_EQ(cut.Exit, 0) << cut.Out;
    EXPECT_EQ(look.Log, f.Log);
    EXPECT_EQ(look.Listing, (std::vector<std::string>{"mailer.log", "removed.log"}));
    EXPECT_TRUE(look.Work.empty()) << look.Work.size();
    EXPECT_EQ(SummaryOf(look.Out, "Would keep"), SummaryOf(cut.Out, "Kept"));
    EXPECT_EQ(look.Archive, cut.Archive);
    // The kept bytes the preview names are the cleaned log's.
    EXPECT_TRUE(Has(look.Out, " lines (" + std::to_string(cut.Log.size()) + " of " +
                                  std::to_string(f.Log.size()) + " bytes).\n"))
        << look.Out;
    // The warnings are said alike.
    EXPECT_EQ(look.Out.find("Unrecognised entry: ") == std::string::npos,
              cut.Out.find("Unrecognised entry: ") == std::string::npos);
  }
}

// Why the lines would go, and the first that would stay.
TEST(Preview, SaysWhyLinesGo) {
  const Format f = Formats()[0];
  Ran look = RunOn(f, true, "removed.log");
  ASSERT_EQ(look.Exit, 0) << look.Out;
  EXPECT_TRUE(Has(look.Out,
                  "Would keep 3 of 11 lines (" + std::to_string(Entry('*', 5, "BINK call").size() +
                                                                Entry('!', 1, "BINK error").size() +
                                                                std::string("undated @ line").size() + 3) +
                      " of " + std::to_string(f.Log.size()) +
                      " bytes).\nWould remove 3 lines by age, 2 by level (1 with a character no "
                      "level accepts) and 3 empty.\nThe first line that would stay: " +
                      Entry('*', 5, "BINK call") + "\n5 lines went to "))
      << look.Out;
  EXPECT_EQ(look.Log, f.Log);
}

// Runs on several logs append to one archive, each removed line as it stood,
// trailing blanks and all, with the log's line end; empty lines never.
TEST(Archive, RunsAppendInLogOrder) {
  for (const char* name : {"cut.log", "cut.log.gz"}) {
  SCOPED_TRACE(name);
  TempDir dir;
  const std::string archive = dir.File(name);
  std::string want;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    if (run == 3) {
      // A run that removes nothing adds nothing, not even an empty member.
      const std::string before = ReadFile(archive), log = dir.File("tidy.log");
      WriteFile(log, Entry('!', 1, "tidy") + "\n");
      testutil::RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + log, "-d14", "-a" + archive},
                                            {"TEMP=" + dir.Path()});
      ASSERT_EQ(r.Exit, 0) << r.Out;
      EXPECT_EQ(ReadFile(archive), before);
      EXPECT_TRUE(Has(r.Out, "0 lines went to " + archive + ".\n")) << r.Out;
      continue;
    }
    std::string tag = "run" + std::to_string(run);
    std::string old1 = Entry('+', 50, tag + " old  "), old2 = Entry('-', 20, tag + " older");
    std::string debug = Entry('#', 2, tag + " debug"), keep = Entry('!', 2, tag + " keep");
    const std::string log = dir.File("mailer" + std::to_string(run) + ".log");
    WriteFile(log, old1 + "\n\n" + old2 + "\n" + keep + "\n" + debug + "\n\n");
    testutil::RunResult r = testutil::Run(
        {LOGSIEVE_BIN, "-f" + log, "-d14", "-l3", "-0", "-a" + archive}, {"TEMP=" + dir.Path()});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    want += old1 + "\n" + old2 + "\n" + debug + "\n";
    EXPECT_EQ(ReadFile(log), keep + "\n");
    EXPECT_EQ(Unpacked(archive), want);
    EXPECT_TRUE(Has(r.Out, "3 lines went to " + archive + ".\n")) << r.Out;
  }
  struct stat st;
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// A link, a directory, a file with a second name, another account's file and
// the log itself are no archive: the run ends with 10 before it changes
// anything, and the file is left as it is.
TEST(Archive, RefusedWhereItIsNotTheRunsOwn) {
  const std::string content = Entry('+', 50, "old") + "\n" + Entry('!', 1, "new") + "\n";
  struct Case {
    const char* Name;
    std::string Arg;  // the -a value, relative to the directory
    void (*Make)(const TempDir&);
  } cases[] = {
      {"symlink", "link", [](const TempDir& d) {
         WriteFile(d.File("target"), "kept\n");
         ASSERT_EQ(symlink(d.File("target").c_str(), d.File("link").c_str()), 0);
       }},
      {"directory", "sub", [](const TempDir& d) { ASSERT_EQ(mkdir(d.File("sub").c_str(), 0700), 0); }},
      {"second name", "two", [](const TempDir& d) {
         WriteFile(d.File("one"), "kept\n");
         ASSERT_EQ(link(d.File("one").c_str(), d.File("two").c_str()), 0);
       }},
      {"another account's", "theirs", [](const TempDir& d) {
         WriteFile(d.File("theirs"), "kept\n");
         ASSERT_EQ(chown(d.File("theirs").c_str(), testutil::kNobody, testutil::kNobody), 0);
       }},
      {"the log", "mailer.log", [](const TempDir&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string log = dir.File("mailer.log");
    WriteFile(log, content);
    c.Make(dir);
    std::vector<std::string> before = dir.List();
    testutil::RunResult r = testutil::Run(
        {LOGSIEVE_BIN, "-f" + log, "-d14", "-a" + dir.File(c.Arg)}, {"TEMP=" + dir.Path()});
    EXPECT_EQ(r.Exit, 10) << r.Out;
    EXPECT_TRUE(Has(r.Out, "File name: " + dir.File(c.Arg) + "\n")) << r.Out;
    EXPECT_EQ(ReadFile(log), content);
    EXPECT_EQ(dir.List(), before);
    for (const char* kept : {"target", "one", "theirs"}) {
      if (testutil::Exists(dir.File(kept))) {
        EXPECT_EQ(ReadFile(dir.File(kept)), "kept\n");
      }
    }
  }
}

// An archive that cannot take the removed lines (its file system full, here
// the file size limit): the log is put back, the archive cut back to what it
// held, and the run ends with 10.
TEST(Archive, FullArchiveLosesNothing) {
  TempDir dir;
  const std::string log = dir.File("mailer.log"), archive = dir.File("cut.log");
  std::string content;
  for (int i = 0; i < 400; ++i) content += Entry('+', 60, "old " + std::to_string(i)) + "\n";
  content += Entry('!', 1, "new") + "\n";
  const std::string earlier(64 * 1024, 'e');
  WriteFile(archive, earlier + "\n");
  WriteFile(log, content);
  testutil::RunResult r;
  {
    // Room in the archive for a few lines; the log and the work file are
    // far below the limit.
    testutil::FileSizeLimit limit(earlier.size() + 100);
    ASSERT_TRUE(limit.Ok());
    r = testutil::Run({LOGSIEVE_BIN, "-f" + log, "-d14", "-a" + archive}, {"TEMP=" + dir.Path()});
  }
  EXPECT_EQ(r.Exit, 10) << r.Out;
  EXPECT_TRUE(Has(r.Out, "The removed lines could not be written to " + archive +
                             " (File too large).\n"))
      << r.Out;
  EXPECT_EQ(ReadFile(log), content);
  EXPECT_EQ(ReadFile(archive), earlier + "\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"cut.log", "mailer.log"}));
}

// A run as root on a log whose directory another account owns becomes that
// account first: the archive it makes there is that account's, 0600, and
// an archive of root's own is then refused like any stranger's file.
TEST(Archive, MadeAsTheLogsOwner) {
  TempDir top;
  ASSERT_EQ(chmod(top.Path().c_str(), 0755), 0);  // the account reaches its directory
  const std::string dir = top.File("fido");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), testutil::kNobody, testutil::kNobody), 0);
  const std::string log = dir + "/mailer.log", archive = dir + "/removed.log";
  const std::string old = Entry('+', 50, "old"), keep = Entry('!', 1, "new");
  for (bool roots : {false, true}) {
    SCOPED_TRACE(roots ? "root's archive" : "a new archive");
    WriteFile(log, old + "\n" + keep + "\n");
    ASSERT_EQ(chown(log.c_str(), testutil::kNobody, testutil::kNobody), 0);
    unlink(archive.c_str());
    if (roots) WriteFile(archive, "root's\n");
    testutil::RunResult r = testutil::Run({LOGSIEVE_BIN, "-f" + log, "-d14", "-a" + archive},
                                          {"TEMP=" + dir});
    EXPECT_TRUE(Has(r.Out, "Running as ")) << r.Out;
    struct stat st;
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    if (roots) {
      EXPECT_EQ(r.Exit, 10) << r.Out;
      EXPECT_EQ(ReadFile(log), old + "\n" + keep + "\n");
      EXPECT_EQ(ReadFile(archive), "root's\n");
      EXPECT_EQ(st.st_uid, 0u);
    } else {
      EXPECT_EQ(r.Exit, 0) << r.Out;
      EXPECT_EQ(ReadFile(log), keep + "\n");
      EXPECT_EQ(ReadFile(archive), old + "\n");
      EXPECT_EQ(st.st_uid, testutil::kNobody);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

// A preview only reads: another account that may read the log, and not
// write it or its directory, sees what a run would remove.
TEST(Preview, NeedsOnlyToReadTheLog) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string log = dir.File("mailer.log");
  const std::string content = Entry('+', 50, "old") + "\n" + Entry('!', 1, "new") + "\n";
  WriteFile(log, content);
  ASSERT_EQ(chmod(log.c_str(), 0644), 0);
  testutil::RunResult r = testutil::Run(
      testutil::AsNobodyCommand({LOGSIEVE_BIN, "-f" + log, "-d14", "-n"}), {"TEMP=/tmp"});
  EXPECT_EQ(r.Exit, 0) << r.Out;
  EXPECT_TRUE(Has(r.Out, "Would keep 1 of 2 lines (")) << r.Out;
  EXPECT_EQ(ReadFile(log), content);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"mailer.log"});
}
