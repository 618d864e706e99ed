#include "rewrite/worklife.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/safefile.h"
#include "testutil.h"

using namespace rewrite;

using testutil::Exists;
using testutil::TempDir;
using testutil::WriteFile;

namespace rewrite {
namespace {

// A named work file of `origin` in `dir`, holding a line.
WorkFile Made(const TempDir& dir, WorkOrigin origin, const std::string& name = "work") {
  std::string path = dir.File(name);
  WriteFile(path, "line\n");
  platform::File f;
  EXPECT_TRUE(f.Open(path, O_RDWR).Ok());
  return WorkFile(origin, std::move(f), path, false);
}

// The decision for every standing of the log, with and without a reason
// recorded during the run: a recorded reason always holds.
TEST(WorkFileDecide, Table) {
  struct Case {
    std::optional<WorkReason> kept;
    LogStands log;
    WorkReason want;
    bool stays;
  } cases[] = {
      {std::nullopt, LogStands::Untouched, WorkReason::OnlyACopy, false},
      {std::nullopt, LogStands::NotWhole, WorkReason::HoldsTheLog, true},
      {std::nullopt, LogStands::PutBack, WorkReason::LogPutBack, false},
      {std::nullopt, LogStands::Cleaned, WorkReason::LogCleaned, false},
      {WorkReason::LogCutShort, LogStands::Untouched, WorkReason::LogCutShort, true},
      {WorkReason::LogCutShort, LogStands::NotWhole, WorkReason::LogCutShort, true},
      {WorkReason::WorkChanged, LogStands::PutBack, WorkReason::WorkChanged, true},
      {WorkReason::JournalUnsettled, LogStands::PutBack, WorkReason::JournalUnsettled, true},
      {WorkReason::JournalUnsettled, LogStands::Cleaned, WorkReason::JournalUnsettled, true},
  };
  for (const Case& c : cases) {
    WorkFile w;
    if (c.kept) w.Keep(*c.kept);
    EXPECT_EQ(w.Decide(c.log), c.want) << static_cast<int>(c.log);
    EXPECT_EQ(Stays(w.Decide(c.log)), c.stays) << static_cast<int>(c.log);
  }
}

// Settle acts on the decision once: the file goes or stays, and a later
// call or reason changes nothing.
TEST(WorkFileSettle, RemovesOrKeepsOnceAndForAll) {
  for (LogStands log : {LogStands::Untouched, LogStands::NotWhole, LogStands::PutBack,
                        LogStands::Cleaned}) {
    TempDir dir;
    WorkFile w = Made(dir, WorkOrigin::Default);
    platform::Outcome removal;
    WorkReason why = w.Settle(log, removal);
    EXPECT_TRUE(removal.Ok());
    EXPECT_EQ(Exists(w.Name()), Stays(why));
    EXPECT_EQ(w.Kept(), Stays(why));
    w.Keep(WorkReason::LogCutShort);
    EXPECT_EQ(w.Settle(LogStands::Untouched, removal), why);
    EXPECT_EQ(Exists(w.Name()), Stays(why));
    w.Close();
  }
}

TEST(WorkFileSettle, AReasonRecordedKeepsTheFileAfterTheLogIsWhole) {
  TempDir dir;
  WorkFile w = Made(dir, WorkOrigin::Default);
  w.Keep(WorkReason::WorkChanged);
  w.Keep(WorkReason::LogCutShort);  // the first reason holds
  platform::Outcome removal;
  EXPECT_EQ(w.Settle(LogStands::PutBack, removal), WorkReason::WorkChanged);
  EXPECT_TRUE(Exists(w.Name()));
  EXPECT_TRUE(w.Kept());
}

// Without a work file there is nothing to keep or remove.
TEST(WorkFileSettle, NoWorkFileIsNeverKept) {
  WorkFile w;
  platform::Outcome removal;
  EXPECT_EQ(w.Settle(LogStands::NotWhole, removal), WorkReason::HoldsTheLog);
  EXPECT_TRUE(removal.Ok());
  EXPECT_FALSE(w.Kept());
}

// A file the run falls back from goes only when the run created it.
TEST(WorkFileDiscard, RemovesOnlyWhatTheRunCreated) {
  struct Case {
    WorkOrigin origin;
    bool removed;
  } cases[] = {{WorkOrigin::Default, true},
               {WorkOrigin::BesideLog, true},
               {WorkOrigin::GivenCreated, true},
               {WorkOrigin::GivenFound, false}};
  for (const Case& c : cases) {
    TempDir dir;
    WorkFile w = Made(dir, c.origin);
    std::string name = w.Name();
    w.Discard();
    EXPECT_EQ(Exists(name), !c.removed) << static_cast<int>(c.origin);
    EXPECT_FALSE(w.File().IsOpen());
    // Nothing of it is left to keep.
    platform::Outcome removal;
    w.Settle(LogStands::NotWhole, removal);
    EXPECT_FALSE(w.Kept());
  }
}

// An unnamed file leaves nothing behind until it is named; named, it is
// removed like any other.
TEST(WorkFileName, UnnamedUntilNamedThenRemovable) {
  TempDir dir;
  std::string name;
  platform::File f;
  bool unnamed = false;
  ASSERT_TRUE(platform::CreateUnnamedFile(dir.Path() + "/", name, f, unnamed).Ok());
  if (!unnamed) GTEST_FAIL() << "no O_TMPFILE in " << dir.Path();
  WorkFile w(WorkOrigin::Default, std::move(f), name, true);
  EXPECT_TRUE(dir.List().empty());
  std::string tried;
  ASSERT_TRUE(w.NameNow(tried).Ok());
  EXPECT_EQ(tried, name);
  EXPECT_FALSE(w.Unnamed());
  EXPECT_EQ(w.Name(), name);
  EXPECT_TRUE(Exists(name));
  platform::Outcome removal;
  EXPECT_EQ(w.Settle(LogStands::PutBack, removal), WorkReason::LogPutBack);
  EXPECT_TRUE(removal.Ok());
  EXPECT_TRUE(dir.List().empty());
}

// A -t file is removed in the directory the run holds, wherever its path
// leads by then.
TEST(WorkFileSettle, GivenFileGoesFromTheHeldDirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("a").c_str(), 0700), 0);
  const std::string path = dir.File("a/work");
  WriteFile(path, "");
  platform::Road road;
  ASSERT_TRUE(platform::TraceRoad(path, road).Ok());
  platform::File f;
  ASSERT_TRUE(platform::OpenOnRoad(road, O_RDWR, f).Ok());
  WorkFile w(WorkOrigin::GivenFound, std::move(f), path, std::move(road));
  ASSERT_EQ(rename(dir.File("a").c_str(), dir.File("b").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("a").c_str(), 0700), 0);
  WriteFile(path, "another file of that name\n");
  platform::Outcome removal;
  EXPECT_EQ(w.Settle(LogStands::Cleaned, removal), WorkReason::LogCleaned);
  EXPECT_TRUE(removal.Ok());
  EXPECT_FALSE(Exists(dir.File("b/work")));
  EXPECT_TRUE(Exists(path));
}

}  // namespace
}  // namespace rewrite
