#include "rewrite/move.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include "rewrite/workfile.h"
#include "testutil.h"

using namespace rewrite;

using platform::Ranges;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

std::string Show(const Ranges& r) {
  std::string t;
  for (auto [b, e] : r) t += "[" + std::to_string(b) + "," + std::to_string(e) + ")";
  return t;
}

// Where the rewrite begins: the first gap before the run's last byte.
TEST(Move, FirstForeignIsTheFirstGapBeforeTheRunsLastByte) {
  struct Case {
    Ranges ours;
    std::optional<uint64_t> first;
  };
  const Case cases[] = {
      {{}, std::nullopt},                         // the run wrote nothing
      {{{0, 100}}, std::nullopt},                 // others' bytes, if any, after all
      {{{0, 100}, {100, 250}}, std::nullopt},     // touching writes
      {{{0, 100}, {140, 250}}, 100},              // a line between two writes
      {{{30, 100}}, 0},                           // a line before the first write
      {{{0, 100}, {140, 250}, {300, 400}}, 100},  // the first of several
      {{{0, 100}, {100, 200}, {260, 300}}, 200},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstForeign(c.ours), c.first) << Show(c.ours);
}

// The stretch as the run's pieces and the others', each in the log's order;
// together they are the stretch, byte for byte.
TEST(Move, SplitStretchKeepsEachSidesOrder) {
  struct Case {
    Ranges ours;
    uint64_t from, end;
    Ranges own, foreign;
  };
  const Case cases[] = {
      {{{0, 100}, {140, 250}}, 100, 250, {{140, 250}}, {{100, 140}}},
      {{{30, 100}}, 0, 100, {{30, 100}}, {{0, 30}}},
      {{{0, 100}, {140, 250}, {300, 400}}, 100, 400, {{140, 250}, {300, 400}},
       {{100, 140}, {250, 300}}},
      // A stretch that begins inside a write takes only its part.
      {{{0, 100}, {140, 250}}, 50, 250, {{50, 100}, {140, 250}}, {{100, 140}}},
      // Others' bytes after the stretch are not in it.
      {{{0, 100}, {140, 250}}, 100, 200, {{140, 200}}, {{100, 140}}},
  };
  for (const Case& c : cases) {
    StretchPieces p = SplitStretch(c.ours, c.from, c.end);
    EXPECT_EQ(p.Own, c.own) << Show(c.ours) << " from " << c.from << ": " << Show(p.Own);
    EXPECT_EQ(p.Foreign, c.foreign) << Show(c.ours) << " from " << c.from << ": "
                                    << Show(p.Foreign);
    uint64_t total = 0;
    for (const Ranges* r : {&p.Own, &p.Foreign})
      for (auto [b, e] : *r) total += e - b;
    EXPECT_EQ(total, c.end - c.from);
  }
}

// Saved, then written over the stretch in place: the run's lines first, the
// others' after them in their order, a piece without its line end joined
// to the next as it was written, and what lies past the stretch untouched.
TEST(Move, SavedStretchWrittenInPlacePutsOthersLinesAfter) {
  TempDir dir;
  const std::string k1 = "+ 02 Jan 10:00:00 BINK kept one\n", k2 = "+ 02 Jan 10:00:01 BINK kept two\n",
                    k3 = "+ 02 Jan 10:00:02 BINK kept three\n";
  const std::string w1 = "+ 02 Jan 11:00:00 MAIL writer one\n", w2a = "+ 02 Jan 11:00:01 MAIL wri",
                    w2b = "ter two\n", after = "+ 02 Jan 11:00:02 MAIL writer after\n";
  // k1 | w1 | k2 | w2a | k3 | w2b after: the run wrote k1, k2 and k3.
  const std::string log = k1 + w1 + k2 + w2a + k3 + w2b + after;
  uint64_t a = k1.size(), b = a + w1.size(), c = b + k2.size(), d = c + w2a.size(),
           e = d + k3.size();
  const Ranges ours = {{0, a}, {b, c}, {d, e}};
  WriteFile(dir.File("log"), log);
  const std::string copy = "the copy\n";
  WriteFile(dir.File("work"), copy);
  platform::File lf, wf;
  ASSERT_TRUE(lf.Open(dir.File("log"), O_RDWR).Ok());
  ASSERT_TRUE(wf.Open(dir.File("work"), O_RDWR | O_APPEND).Ok());
  CopyBuffer block = NewCopyBuffer();
  std::optional<uint64_t> first = FirstForeign(ours);
  ASSERT_EQ(first, a);
  ASSERT_TRUE(SaveStretch(lf, wf, SplitStretch(ours, a, e), block.Data()).Ok());
  EXPECT_EQ(ReadFile(dir.File("work")), copy + k2 + k3 + w1 + w2a);
  ASSERT_TRUE(WriteStretch(wf, copy.size(), copy.size() + (e - a), lf, a, block.Data()).Ok());
  EXPECT_EQ(ReadFile(dir.File("log")), k1 + k2 + k3 + w1 + w2a + w2b + after);
}

// A work file shorter than the stretch is a failed read of it, on its side.
TEST(Move, AShortWorkFileIsAFailedRead) {
  TempDir dir;
  WriteFile(dir.File("log"), "0123456789\n");
  WriteFile(dir.File("work"), "abc\n");
  platform::File lf, wf;
  ASSERT_TRUE(lf.Open(dir.File("log"), O_RDWR).Ok());
  ASSERT_TRUE(wf.Open(dir.File("work"), O_RDONLY).Ok());
  CopyBuffer block = NewCopyBuffer();
  platform::Outcome o = WriteStretch(wf, 0, 8, lf, 2, block.Data());
  EXPECT_EQ(o.Code, platform::kReadError);
  EXPECT_EQ(o.Which, platform::Side::Src);
}

}  // namespace
