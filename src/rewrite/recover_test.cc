/*
 * Feeds made-up log texts to a RecoveryWalk beside a fixed list of expected lines and checks the
 * plan that comes out. Walk does the common part: it splits the text, hands each line with the
 * length of its end to LogLine, keeps the owners returned and takes the plan from Finish last. The
 * table, the whole-line offset and the unmatched-line limit are tested on that path; WithoutHole
 * and ChooseRestoreStart are called directly.
 */
#include "rewrite/recover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rewrite/recover_testutil.h"

using namespace rewrite;

using recovertest::Join;
using recovertest::RawLine;
using recovertest::SplitLines;
using recovertest::VecSource;

namespace {

struct Walked {
  RecoveryPlan P;
  std::vector<LineOwner> Owners;
};

Walked Walk(JournalState state, const std::vector<std::string>& expected, const std::string& log,
            size_t max_writer = kMaxWriterLines) {
  // VecSource keeps a reference to `expected`, so the vector must outlive the walk; a temporary
  // passed by the caller lives until Walk returns.
  VecSource src(expected);
  RecoveryWalk w(state, src, max_writer);
  Walked r;
  // One owner per split line, in log order; a last line without an end goes in with Eol 0, which
  // is how a torn write shows.
  for (const RawLine& l : SplitLines(log)) r.Owners.push_back(w.LogLine(l.Text, l.Eol));
  r.P = w.Finish();
  return r;
}

// The lines owed to the log, in order. kE[2] is empty, so a blank log line can match; kE[0] and
// kE[3] are alike up to `10:00:0`, so a torn start can fit both by its text alone.
const std::vector<std::string> kE = {"+ 22 Dec 10:00:01 BINK begin", "  22 Dec 10:00:02 BINK dial",
                                     "", "+ 22 Dec 10:00:09 BINK end", "= 22 Dec 10:01:00 BINK idle"};
// The hour differs from that of the expected lines, so neither writer line, nor a piece cut after
// the hour, can pass for one of ours.
const std::string W1 = "+ 22 Dec 11:00:00 BINK writer one";
const std::string W2 = "+ 22 Dec 11:00:05 BINK writer two";

struct Case {
  const char* Name;
  // The state counts as well as the lines: all five matched gives Append when Emptied but Discard
  // when Copied.
  JournalState State;
  std::string Log;
  RecoveryAction Action;
  RecoveryReason Reason;
  // In each row Matched and ToAppend add up to the five lines of kE, and Matched and Writers equal
  // the number of Ours and Writers entries in Owners.
  uint64_t Matched, Writers, ToAppend;
  // Tells whose piece stands after the last line end; None where the log is empty or ends with a
  // line end.
  LogTail End;
  // Nobody marks a torn piece of ours or a line of zeros alone; it adds to neither count.
  std::vector<LineOwner> Owners;
};

}  // namespace

TEST(RecoveryWalk, Table) {
  using O = LineOwner;
  // Behind these two the empty kE[2] is owed next. So `+ 22 Dec 10:0`, a start of kE[3], is a
  // writer's unfinished line here, while `+ 22 De` behind three matched lines is our own torn
  // write.
  const std::string e01 = Join({kE[0], kE[1]});
  // A log line is ours only when it equals the next one owed. With kE[1] taken out, kE[2] and
  // kE[3] come where kE[1] is due: Matched stays 1, both count as writers' and 4 lines are owed.
  // In the Emptied rows that restore, the reason is Edited where an unmatched line equals one owed
  // further on, otherwise Writers. With nothing owed, writers behind our lines still give Append.
  const std::vector<Case> cases = {
      {"emptied, nothing written yet", JournalState::Emptied, "", RecoveryAction::Append, RecoveryReason::None, 0, 0, 5,
       LogTail::None, {}},
      {"a prefix of ours", JournalState::Emptied, Join({kE[0], kE[1], kE[2]}), RecoveryAction::Append,
       RecoveryReason::None, 3, 0, 2, LogTail::None, {O::Ours, O::Ours, O::Ours}},
      {"writers between our lines", JournalState::Emptied, Join({kE[0], W1, kE[1], kE[2], W2}),
       RecoveryAction::Restore, RecoveryReason::Writers, 3, 2, 2, LogTail::None,
       {O::Ours, O::Writers, O::Ours, O::Ours, O::Writers}},
      {"a writer before our first write", JournalState::Emptied, Join({W1, W2, kE[0]}),
       RecoveryAction::Restore, RecoveryReason::Writers, 1, 2, 4, LogTail::None, {O::Writers, O::Writers, O::Ours}},
      {"writers after all of ours", JournalState::Emptied, Join(kE) + Join({W1, W2}),
       RecoveryAction::Append, RecoveryReason::None, 5, 2, 0, LogTail::None,
       {O::Ours, O::Ours, O::Ours, O::Ours, O::Ours, O::Writers, O::Writers}},
      {"writers after our last, more of ours owed", JournalState::Emptied, Join({kE[0], W1}),
       RecoveryAction::Restore, RecoveryReason::Writers, 1, 1, 4, LogTail::None, {O::Ours, O::Writers}},
      {"all ours written, LF ends", JournalState::Emptied, Join(kE, "\n") + W1 + "\n",
       RecoveryAction::Append, RecoveryReason::None, 5, 1, 0, LogTail::None,
       {O::Ours, O::Ours, O::Ours, O::Ours, O::Ours, O::Writers}},
      {"one of ours taken out", JournalState::Emptied, Join({kE[0], kE[2], kE[3]}),
       RecoveryAction::Restore, RecoveryReason::Edited, 1, 2, 4, LogTail::None, {O::Ours, O::Writers, O::Writers}},
      {"one of ours changed", JournalState::Emptied, Join({kE[0], kE[1] + " edited", kE[2]}),
       RecoveryAction::Restore, RecoveryReason::Edited, 1, 2, 4, LogTail::None, {O::Ours, O::Writers, O::Writers}},
      {"a torn start of a later line is not ours", JournalState::Emptied, e01 + "+ 22 Dec 10:0",
       RecoveryAction::Restore, RecoveryReason::Writers, 2, 1, 3, LogTail::Writers, {O::Ours, O::Ours, O::Writers}},
      {"our last write torn mid-line", JournalState::Emptied, Join({kE[0], kE[1], kE[2]}) + "+ 22 De",
       RecoveryAction::Append, RecoveryReason::None, 3, 0, 2, LogTail::Ours, {O::Ours, O::Ours, O::Ours, O::Nobody}},
      {"torn to NUL bytes", JournalState::Emptied, e01 + std::string(700, '\0'), RecoveryAction::Append,
       RecoveryReason::None, 2, 0, 3, LogTail::Ours, {O::Ours, O::Ours, O::Nobody}},
      {"torn: a start of ours, then NULs", JournalState::Emptied,
       Join({kE[0], kE[1], kE[2]}) + "+ 22" + std::string(9, '\0'), RecoveryAction::Append, RecoveryReason::None, 3, 0,
       2, LogTail::Ours, {O::Ours, O::Ours, O::Ours, O::Nobody}},
      {"a writer's unfinished line", JournalState::Emptied, e01 + "+ 22 Dec 11:00 BINK wri",
       RecoveryAction::Restore, RecoveryReason::Writers, 2, 1, 3, LogTail::Writers, {O::Ours, O::Ours, O::Writers}},
      {"a hole before a writer's line", JournalState::Emptied,
       Join({kE[0], std::string(4096, '\0') + W1, kE[1]}), RecoveryAction::Restore, RecoveryReason::Writers, 2, 1, 3,
       LogTail::None, {O::Ours, O::Writers, O::Ours}},
      {"a hole's zeros alone", JournalState::Emptied, Join({kE[0], std::string(512, '\0'), kE[1]}),
       RecoveryAction::Append, RecoveryReason::None, 2, 0, 3, LogTail::None, {O::Ours, O::Nobody, O::Ours}},
      {"a writer's line equal to one still owed", JournalState::Emptied, Join({kE[0], kE[1], kE[3]}),
       RecoveryAction::Restore, RecoveryReason::Edited, 2, 1, 3, LogTail::None, {O::Ours, O::Ours, O::Writers}},
      {"copy back under way", JournalState::Restoring, Join({kE[0], W1, kE[1]}), RecoveryAction::Restore,
       RecoveryReason::Restoring, 2, 1, 3, LogTail::None, {O::Ours, O::Writers, O::Ours}},
      {"never emptied", JournalState::Copied, Join(kE), RecoveryAction::Discard, RecoveryReason::None, 5, 0, 0,
       LogTail::None, {O::Ours, O::Ours, O::Ours, O::Ours, O::Ours}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Walked r = Walk(c.State, kE, c.Log);
    EXPECT_EQ(r.P.Action, c.Action);
    EXPECT_EQ(r.P.Reason, c.Reason);
    EXPECT_EQ(r.P.Matched, c.Matched);
    EXPECT_EQ(r.P.WriterLines, c.Writers);
    EXPECT_EQ(r.P.ToAppend, c.ToAppend);
    EXPECT_EQ(r.P.End, c.End);
    EXPECT_EQ(r.Owners, c.Owners);
  }
}

TEST(RecoveryWalk, WholeEndIsWhereTheLastWholeLineEnds) {
  // Uses all three kinds of line end, so the offset has to add each end's real length. The empty
  // kE[2] makes the bytes `\r\r\n`: a lone CR, then a blank line with CR LF.
  std::string whole = kE[0] + "\r\n" + W1 + "\n" + kE[1] + "\r" + kE[2] + "\r\n";
  // The torn start of kE[3] is left out of WholeEnd, which stays the same as in the walk without
  // it below.
  Walked r = Walk(JournalState::Emptied, kE, whole + "+ 22 Dec 10:00:0");
  EXPECT_EQ(r.P.WholeEnd, whole.size());
  EXPECT_EQ(r.P.End, LogTail::Ours);
  r = Walk(JournalState::Emptied, kE, whole);
  EXPECT_EQ(r.P.WholeEnd, whole.size());
  EXPECT_EQ(r.P.End, LogTail::None);
}

TEST(RecoveryWalk, TooManyUnmatchedLinesRestore) {
  // Three lines here match nothing. A limit of 3 still admits them and 2 does not, so the limit
  // itself is allowed.
  std::string log = Join({kE[0], W1, W2, W1 + "x"});
  EXPECT_EQ(Walk(JournalState::Emptied, kE, log, 3).P.Reason, RecoveryReason::Writers);
  Walked r = Walk(JournalState::Emptied, kE, log, 2);
  EXPECT_EQ(r.P.Action, RecoveryAction::Restore);
  EXPECT_EQ(r.P.Reason, RecoveryReason::TooMany);
}

TEST(RecoveryWalk, HoleBytesAreNotAWritersText) {
  // The length is given because a plain C string would stop at the first NUL. Only leading NULs
  // go; the one after `ab` stays.
  EXPECT_EQ(WithoutHole(std::string("\0\0ab\0", 5)), std::string_view("ab\0", 3));
  EXPECT_EQ(WithoutHole(std::string(3, '\0')), "");
  EXPECT_EQ(WithoutHole("plain"), "plain");
}

TEST(RecoveryWalk, ChooseRestoreStart) {
  struct R {
    bool intact, same;
    uint64_t from;
    ExpectFrom exp;
  };
  // With `intact` false, `same` makes no difference and the start is 0. With it true the start is
  // the given 77, and `same` picks between Kept and Nothing.
  for (R c : {R{false, false, 0, ExpectFrom::Start}, R{false, true, 0, ExpectFrom::Start},
              R{true, false, 77, ExpectFrom::Nothing}, R{true, true, 77, ExpectFrom::Kept}}) {
    RestoreStart s = ChooseRestoreStart(77, c.intact, c.same);
    EXPECT_EQ(s.LogFrom, c.from) << c.intact << c.same;
    EXPECT_EQ(s.Expected, c.exp) << c.intact << c.same;
  }
}
