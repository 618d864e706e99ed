#include "run/recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "run/run.h"
#include "run/finish.h"
#include "platform/crc32c.h"
#include "platform/fsinfo.h"
#include "platform/system.h"
#include "run/setup.h"
#include "testutil.h"
#include "rewrite/journal.h"

using namespace rewrite;
using namespace run;

using testutil::Exists;
using testutil::Has;
using testutil::ReadFile;
using testutil::Replaced;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string Log(int lines) {
  std::string d;
  for (int i = 0; i < lines; ++i)
    d += "+ " + testutil::DateText(i % 30) + " 10:00:00 BINK line " + std::to_string(i) + "\r\n";
  return d;
}

struct Site {
  TempDir Dir;
  std::string Mail = Dir.File("mail");
  std::string Spool = Dir.File("spool");
  std::string LogName = Mail + "/mailer.log";
  std::string Journal = Mail + "/.mailer.log.logsieve";
  Site() {
    mkdir(Mail.c_str(), 0700);
    mkdir(Spool.c_str(), 0700);
  }
  int Run(std::string& out) {
    RunState s;
    s.Args = {"logsieve", "-f" + LogName, "-d14"};
    s.Con = platform::Console(&out);
    setenv("TEMP", Spool.c_str(), 1);
    int code = RunProgram(s);
    unsetenv("TEMP");
    return code;
  }
};

// The journal's record of `work` as the run that made it keeps it.
void RecordWork(JournalRecord& r, const std::string& work) {
  platform::File f;
  platform::FileIdentity id;
  ASSERT_TRUE(f.Open(work, O_RDONLY).Ok());
  ASSERT_TRUE(platform::IdentityOf(f.Fd(), id).Ok());
  r.WorkName = work;
  r.Work.Dev = id.Dev;
  r.Work.Ino = id.Ino;
  r.Work.Uid = id.Uid;
}

// An emptied run's record over the log: its copy, `copy`, in `work`.
void RecordEmptied(JournalRecord& r, const std::string& log, const std::string& work,
                   const std::string& copy) {
  platform::File f;
  ASSERT_TRUE(f.Open(log, O_RDONLY).Ok());
  ASSERT_TRUE(platform::IdentityOf(f.Fd(), r.Log).Ok());
  RecordWork(r, work);
  r.Copied = copy.size();
  r.CopiedCrc = platform::Crc32c(0, copy.data(), copy.size());
  r.State = JournalState::Emptied;
}

// Each state is on disk when the run reaches the step it guards: emptied
// over the emptied log, naming the work file with its length and CRC; gone
// with the work file at the end.
TEST(Journal, FollowsTheRun) {
  Site site;
  WriteFile(site.LogName, Log(3000));
  std::string out;
  RunState s;
  s.Args = {"logsieve", "-f" + site.LogName, "-d14"};
  s.Con = platform::Console(&out);
  setenv("TEMP", site.Spool.c_str(), 1);
  ::Setup(s);
  // The test opens the log by name from the run's own process: under the
  // run's lease those opens would wait for the kernel to break it.
  s.Lease.Release();
  unsetenv("TEMP");
  JournalRecord r;
  JournalFound found = JournalFound::None;
  std::string why;
  ASSERT_TRUE(ReadJournal(site.Journal, s.Log.Fd(), r, found, why).Ok());
  ASSERT_EQ(found, JournalFound::Trusted) << why;
  EXPECT_EQ(r.State, JournalState::Emptied);
  EXPECT_EQ(r.WorkName, s.Work.Name());
  uint64_t dev = 0, ino = 0;
  ASSERT_TRUE(s.Work.File().Identity(dev, ino));
  EXPECT_EQ(r.Work.Dev, dev);
  EXPECT_EQ(r.Work.Ino, ino);
  EXPECT_EQ(r.Work.Uid, geteuid());
  std::string work = ReadFile(s.Work.Name());
  EXPECT_EQ(r.Copied, work.size());
  EXPECT_EQ(r.CopiedCrc, platform::Crc32c(0, work.data(), work.size()));
  EXPECT_EQ(r.MaxDays, 14);
  EXPECT_EQ(r.Level, -1);
  EXPECT_EQ(ReadFile(site.LogName), "");
  RunPass(s);
  run::Advance(s.At, run::Stage::PassDone);
  EXPECT_EQ(ExitHandler(s), 0) << out;
  platform::ReleaseBreaks();
  EXPECT_FALSE(Exists(site.Journal));
  EXPECT_FALSE(Exists(work));
}

// A crash between the journal's "emptied" and the emptying itself: the
// log still holds the copy, so it is only cleaned, never added to.
TEST(RecoverInterrupted, EmptiedJournalOverTheWholeLogRemovesTheCopy) {
  Site site;
  const std::string content = Log(500) + "ctl\x01 line\r\n";
  WriteFile(site.LogName, content);
  std::string work = site.Spool + "/logsieveLEFT01";
  const std::string copy = Replaced(content);
  WriteFile(work, copy);
  {
    JournalRecord r;
    RecordEmptied(r, site.LogName, work, copy);
    r.MaxDays = 14;
    r.Year = 2026, r.Month = 1, r.Day = 2;
    ASSERT_TRUE(ReplaceJournal(site.Journal, r, geteuid(), getegid()).Ok());
  }
  std::string out;
  std::string ref = site.Dir.File("ref.log");
  WriteFile(ref, content);
  {
    std::string o2;
    RunState s;
    s.Args = {"logsieve", "-f" + ref, "-d14"};
    s.Con = platform::Console(&o2);
    setenv("TEMP", site.Spool.c_str(), 1);
    ASSERT_EQ(RunProgram(s), 0) << o2;
    unsetenv("TEMP");
  }
  EXPECT_EQ(site.Run(out), 0) << out;
  EXPECT_TRUE(Has(out, "A run interrupted on 2026-01-02 had not yet emptied the log")) << out;
  EXPECT_EQ(ReadFile(site.LogName), ReadFile(ref));
  EXPECT_FALSE(Exists(site.Journal));
  EXPECT_FALSE(Exists(work));
}

// A journal naming a file that is not the run's own copy (here: a file of
// another length) is never acted on: nothing is changed, code 10.
TEST(RecoverInterrupted, JournalNamingAnotherFileChangesNothing) {
  Site site;
  const std::string content = Log(50);
  WriteFile(site.LogName, "");
  std::string other = site.Dir.File("precious");
  WriteFile(other, "not the log's copy\n");
  {
    JournalRecord r;
    RecordEmptied(r, site.LogName, other, content);
    r.Year = 2026, r.Month = 1, r.Day = 2;
    ASSERT_TRUE(ReplaceJournal(site.Journal, r, geteuid(), getegid()).Ok());
  }
  std::string journal = ReadFile(site.Journal);
  std::string out;
  EXPECT_EQ(site.Run(out), 10) << out;
  EXPECT_TRUE(Has(out, "shorter than recorded")) << out;
  EXPECT_EQ(ReadFile(site.LogName), "");
  EXPECT_EQ(ReadFile(other), "not the log's copy\n");
  EXPECT_EQ(ReadFile(site.Journal), journal);
}

// A run killed once the log was emptied, its journal saying "emptied"
// over a work file that holds more than the recorded copy. With `saved 0`
// the journal was written before the last catch-up round: the bytes past
// the record are that round's lines, which the log no longer holds, and
// belong to the copy. With `saved` equal to the copy they are a save of
// lines the log still holds, never used. Either way each line ends up in
// the log once.
TEST(RecoverInterrupted, WorkFileLongerThanTheEmptiedJournalsCopy) {
  struct Case {
    const char* Name;
    bool CopyEnds;  // the journal recorded the copy's length
  };
  for (const Case& c : {Case{"the last round's lines", false}, Case{"a save never used", true}}) {
    SCOPED_TRACE(c.Name);
    Site site;
    const std::string copy = Log(200);
    std::string more;
    for (int i = 0; i < 5; ++i)
      more += "+ " + testutil::DateText(0) + " 11:00:00 BINK more " + std::to_string(i) + "\r\n";
    std::string work = site.Spool + "/logsieveLEFT02";
    WriteFile(work, copy + more);
    // The lines past the copy are in the log only when they were saved from it.
    WriteFile(site.LogName, c.CopyEnds ? more : "");
    {
      JournalRecord r;
      RecordEmptied(r, site.LogName, work, copy);
      if (c.CopyEnds) {
        r.Saved = r.Copied;
        r.SavedCrc = r.CopiedCrc;
      }
      r.MaxDays = 14;
      platform::LocalDate(r.Year, r.Month, r.Day);
      ASSERT_TRUE(ReplaceJournal(site.Journal, r, geteuid(), getegid()).Ok());
    }
    std::string ref = site.Dir.File("ref.log");
    WriteFile(ref, copy + more);
    {
      std::string o2;
      RunState s;
      s.Args = {"logsieve", "-f" + ref, "-d14"};
      s.Con = platform::Console(&o2);
      setenv("TEMP", site.Spool.c_str(), 1);
      ASSERT_EQ(RunProgram(s), 0) << o2;
      unsetenv("TEMP");
    }
    std::string out;
    EXPECT_EQ(site.Run(out), 0) << out;
    EXPECT_TRUE(Has(out, "Finished the run that was interrupted")) << out;
    EXPECT_EQ(ReadFile(site.LogName), ReadFile(ref));
    EXPECT_FALSE(Exists(site.Journal));
    EXPECT_FALSE(Exists(work));
  }
}

}  // namespace
