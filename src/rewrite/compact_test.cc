#include "rewrite/compact.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/alignedbuffer.h"
#include "platform/sizes.h"
#include "rewrite/recovery.h"
#include "testutil.h"

using namespace rewrite;

using platform::File;
using platform::Outcome;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The clone: the log as the run found it.
const std::string kOld = "+ 01 Jan 10:00:00 old one\n+ 01 Jan 10:00:01 old two\n! 02 Jan kept\n";
const std::string kWriter = "+ 03 Jan 11:00:00 a writer's line\n";

// A log in place and its clone, and the journal records the end writes;
// `on_record` may play a writer between the steps.
struct InPlace {
  TempDir dir;
  File log, work;
  platform::AlignedBuffer block{platform::kCopyBlockSize};
  std::vector<JournalRecord> written;
  std::function<void()> on_record;

  InPlace(const std::string& log_bytes, const std::string& work_bytes) {
    WriteFile(dir.File("log"), log_bytes);
    WriteFile(dir.File("work"), work_bytes);
    EXPECT_TRUE(log.Open(dir.File("log"), O_RDWR).Ok());
    EXPECT_TRUE(work.Open(dir.File("work"), O_RDWR | O_APPEND).Ok());
  }
  std::string Log() { return ReadFile(dir.File("log")); }
  std::string Work() { return ReadFile(dir.File("work")); }
  void Append(const std::string& line) {
    File w;
    ASSERT_TRUE(w.Open(dir.File("log"), O_WRONLY | O_APPEND).Ok());
    ASSERT_TRUE(w.WriteAll(line.data(), line.size()).Ok());
  }
  Outcome Finish(JournalRecord& r) {
    return FinishCompaction(log, work, r, block.Data(), [this](const JournalRecord& next) {
      written.push_back(next);
      if (on_record) on_record();
      return Outcome{};
    });
  }
};

// The run's record as the pass left it: the clone's bytes counted, and the
// pass's first `kept` bytes its result.
JournalRecord Compacting(InPlace& f, uint64_t kept) {
  JournalRecord r;
  bool whole = false;
  r.State = JournalState::Compacting;
  r.Copied = kOld.size();
  EXPECT_TRUE(PrefixCrc(f.work.Fd(), r.Copied, r.CopiedCrc, whole, true).Ok());
  r.LogKept = kept;
  EXPECT_TRUE(PrefixCrc(f.log.Fd(), kept, r.LogKeptCrc, whole).Ok());
  return r;
}

// The saved bytes' check value as the journal's check of the work file
// reads it: the copy's, continued over them.
uint32_t SavedCrc(InPlace& f, const JournalRecord& r) {
  uint32_t crc = r.CopiedCrc;
  EXPECT_TRUE(CrcRange(f.work.Fd(), r.Copied, r.Saved, crc).Ok());
  return crc;
}

// The pass's result, the rest of the old bytes after it, then what writers
// appended: the result and the writers' lines after it, the old bytes gone,
// whatever each part holds.
TEST(Compaction, TheWritersLinesFollowTheResultAndTheLogIsCut) {
  struct Case {
    const char* what;
    std::string result, appended;
  } cases[] = {
      {"lines removed, no writer", "! 02 Jan kept\n", ""},
      {"lines removed, a writer", "! 02 Jan kept\n", kWriter},
      {"every line kept, a writer", kOld, kWriter},
      {"every line kept, no writer", kOld, ""},
      {"nothing kept, writers", "", kWriter + kWriter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InPlace f(c.result + kOld.substr(c.result.size()) + c.appended, kOld);
    JournalRecord r = Compacting(f, c.result.size());
    ASSERT_TRUE(f.Finish(r).Ok());
    EXPECT_EQ(f.Log(), c.result + c.appended);
    EXPECT_EQ(f.Work(), kOld + c.appended);
    ASSERT_EQ(f.written.size(), 2u);
    EXPECT_EQ(f.written[0].State, JournalState::Cutting);
    EXPECT_EQ(f.written[0].Saved, kOld.size() + c.appended.size());
    EXPECT_EQ(f.written[0].SavedCrc, SavedCrc(f, f.written[0]));
    EXPECT_EQ(f.written[1].State, JournalState::Cut);
    EXPECT_EQ(r.State, JournalState::Cut);
  }
}

// Lines a writer appends between the steps are saved in a later round and
// follow the first ones, each once.
TEST(Compaction, LinesAppendedDuringTheEndFollowInOrder) {
  const std::string result = "! 02 Jan kept\n";
  InPlace f(result + kOld.substr(result.size()) + kWriter, kOld);
  JournalRecord r = Compacting(f, result.size());
  const std::string later = "+ 03 Jan 11:00:05 written during the end\n";
  int records = 0;
  f.on_record = [&] {
    if (++records <= 2) f.Append(later);  // during the first two rounds
  };
  ASSERT_TRUE(f.Finish(r).Ok());
  EXPECT_EQ(f.Log(), result + kWriter + later + later);
  EXPECT_EQ(f.Work(), kOld + kWriter + later + later);
}

// The next run after a crash: under Cutting the write after the result may
// be torn and is made again; under Cut zeros up to Saved say the log was
// not cut yet, a writer's line there that it was.
TEST(Compaction, ACrashIsFinishedFromTheJournalsState) {
  const std::string result = "! 02 Jan kept\n";
  const uint64_t gap = kOld.size() - result.size();
  struct Case {
    const char* what;
    JournalState state;
    std::string log;
    bool cut;
    std::string after;
  } cases[] = {
      {"cutting, the writer's line half written after the result", JournalState::Cutting,
       result + kWriter.substr(0, 9) + kOld.substr(result.size() + 9) + kWriter, false,
       result + kWriter},
      {"cut, not yet cut", JournalState::Cut, result + kWriter + std::string(gap, '\0'), false,
       result + kWriter},
      {"cut, not yet cut, a line appended since", JournalState::Cut,
       result + kWriter + std::string(gap, '\0') + "+ late\n", false,
       result + kWriter + "+ late\n"},
      {"cut already", JournalState::Cut, result + kWriter, true, result + kWriter},
      {"cut already, lines appended since", JournalState::Cut,
       result + kWriter + kWriter + kWriter + kWriter, true,
       result + kWriter + kWriter + kWriter + kWriter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InPlace f(c.log, kOld + kWriter);
    JournalRecord r = Compacting(f, result.size());
    r.State = c.state;
    r.Saved = kOld.size() + kWriter.size();
    r.SavedCrc = SavedCrc(f, r);
    bool cut = !c.cut;
    if (c.state == JournalState::Cut) {
      ASSERT_TRUE(WasCut(f.log, r, f.block.Data(), cut).Ok());
      EXPECT_EQ(cut, c.cut);
    }
    if (!cut || c.state == JournalState::Cutting) {
      ASSERT_TRUE(f.Finish(r).Ok());
    }
    EXPECT_EQ(f.Log(), c.after);
  }
}

// A log that became shorter than what was saved of it was cut by another
// program; one that grows at every step is left: both keep the journal's
// last record for the next run.
TEST(Compaction, ALogCutShortOrGrowingWithoutEndIsLeft) {
  const std::string result = "! 02 Jan kept\n";
  {
    InPlace f(result, kOld);
    JournalRecord r = Compacting(f, result.size());
    Outcome o = f.Finish(r);
    EXPECT_EQ(o.Code, platform::kReadError);
    EXPECT_EQ(o.Which, platform::Side::Src);
    EXPECT_TRUE(f.written.empty());
  }
  InPlace f(result + kOld.substr(result.size()), kOld);
  JournalRecord r = Compacting(f, result.size());
  f.on_record = [&] { f.Append(kWriter); };
  Outcome o = f.Finish(r);
  EXPECT_EQ(o.Code, platform::kAccessDenied);
  EXPECT_EQ(o.Which, platform::Side::Src);
  EXPECT_EQ(r.State, JournalState::Cutting);
  EXPECT_EQ(f.Log().substr(0, result.size()), result);
}

}  // namespace
