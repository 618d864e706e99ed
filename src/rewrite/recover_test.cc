#include "rewrite/recover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crc32c.h"

using namespace rewrite;

namespace {

class VecSource : public LineSource {
 public:
  explicit VecSource(const std::vector<std::string>& lines, size_t from = 0)
      : lines_(lines), i_(from) {}
  bool Next(std::string_view& line) override {
    if (i_ >= lines_.size()) return false;
    line = lines_[i_++];
    return true;
  }

 private:
  const std::vector<std::string>& lines_;
  size_t i_;
};

struct RawLine {
  std::string Text;
  size_t Eol;
};

// Lines as the reader splits them: at CR LF, a lone CR or a lone LF.
std::vector<RawLine> SplitLines(const std::string& bytes) {
  std::vector<RawLine> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t e = bytes.find_first_of("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back({bytes.substr(pos), 0});
      break;
    }
    size_t n = bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n' ? 2 : 1;
    out.push_back({bytes.substr(pos, e - pos), n});
    pos = e + n;
  }
  return out;
}

std::vector<std::string> Texts(const std::string& bytes) {
  std::vector<std::string> t;
  for (const RawLine& l : SplitLines(bytes)) t.push_back(l.Text);
  return t;
}

std::string Join(const std::vector<std::string>& lines, const char* eol = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

struct Walked {
  RecoveryPlan P;
  std::vector<LineOwner> Owners;
};

Walked Walk(JournalState state, const std::vector<std::string>& expected, const std::string& log,
            size_t max_writer = kMaxWriterLines) {
  VecSource src(expected);
  RecoveryWalk w(state, src, max_writer);
  Walked r;
  for (const RawLine& l : SplitLines(log)) r.Owners.push_back(w.LogLine(l.Text, l.Eol));
  r.P = w.Finish();
  return r;
}

const std::vector<std::string> kE = {"+ 22 Dec 10:00:01 BINK begin", "  22 Dec 10:00:02 BINK dial",
                                     "", "+ 22 Dec 10:00:09 BINK end", "= 22 Dec 10:01:00 BINK idle"};
const std::string W1 = "+ 22 Dec 11:00:00 BINK writer one";
const std::string W2 = "+ 22 Dec 11:00:05 BINK writer two";

struct Case {
  const char* Name;
  JournalState State;
  std::string Log;
  RecoveryAction Action;
  RecoveryReason Reason;
  uint64_t Matched, Writers, ToAppend;
  LogTail End;
  std::vector<LineOwner> Owners;
};

}  // namespace

TEST(RecoveryWalk, Table) {
  using O = LineOwner;
  const std::string e01 = Join({kE[0], kE[1]});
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
  std::string whole = kE[0] + "\r\n" + W1 + "\n" + kE[1] + "\r" + kE[2] + "\r\n";
  Walked r = Walk(JournalState::Emptied, kE, whole + "+ 22 Dec 10:00:0");
  EXPECT_EQ(r.P.WholeEnd, whole.size());
  EXPECT_EQ(r.P.End, LogTail::Ours);
  r = Walk(JournalState::Emptied, kE, whole);
  EXPECT_EQ(r.P.WholeEnd, whole.size());
  EXPECT_EQ(r.P.End, LogTail::None);
}

TEST(RecoveryWalk, TooManyUnmatchedLinesRestore) {
  std::string log = Join({kE[0], W1, W2, W1 + "x"});
  EXPECT_EQ(Walk(JournalState::Emptied, kE, log, 3).P.Reason, RecoveryReason::Writers);
  Walked r = Walk(JournalState::Emptied, kE, log, 2);
  EXPECT_EQ(r.P.Action, RecoveryAction::Restore);
  EXPECT_EQ(r.P.Reason, RecoveryReason::TooMany);
}

TEST(RecoveryWalk, HoleBytesAreNotAWritersText) {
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
  for (R c : {R{false, false, 0, ExpectFrom::Start}, R{false, true, 0, ExpectFrom::Start},
              R{true, false, 77, ExpectFrom::Nothing}, R{true, true, 77, ExpectFrom::Kept}}) {
    RestoreStart s = ChooseRestoreStart(77, c.intact, c.same);
    EXPECT_EQ(s.LogFrom, c.from) << c.intact << c.same;
    EXPECT_EQ(s.Expected, c.exp) << c.intact << c.same;
  }
}

// The whole recovery, played on strings with a crash after any number of
// steps, and writers appending while no run holds the log. Every recovery
// is crashed at each possible point in turn and planned again; the end
// must always hold the copy's lines (or their cleaned lines) once, and
// every writer line once.
namespace {

// The test's pass: debug lines (a "-" in column 1) go, trailing blanks go.
std::vector<std::string> TestPass(const std::string& copy) {
  std::vector<std::string> out;
  for (std::string l : Texts(copy)) {
    if (!l.empty() && l[0] == '-') continue;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
  }
  return out;
}

uint32_t Crc(const std::string& s, size_t n) { return platform::Crc32c(0, s.data(), n); }

struct Disk {
  std::string Log, Work;
  bool HasJournal = true;
  JournalRecord J;
};

struct Crash {};

// Each call is one step that a crash can come before.
class Steps {
 public:
  explicit Steps(long budget) : left_(budget) {}
  void Step() {
    if (left_ >= 0 && left_-- == 0) throw Crash{};
  }
  // Appends byte by byte, a crash possible between any two.
  void Write(std::string& f, const std::string& bytes) {
    for (char c : bytes) {
      Step();
      f += c;
    }
  }

 private:
  long left_;
};

void SaveAndRestore(Disk& d, Steps& s, const std::vector<RawLine>& lines,
                    const std::vector<LineOwner>& owners, uint64_t work_keep) {
  // A tail a crash left before the journal named it is not the copy's.
  d.Work.resize(work_keep);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (owners[i] != LineOwner::Writers) continue;
    s.Step();
    d.Work += std::string(WithoutHole(lines[i].Text)) + "\r\n";
  }
  s.Step();
  JournalRecord j = d.J;
  j.State = JournalState::Restoring;
  j.Saved = d.Work.size();
  j.SavedCrc = Crc(d.Work, d.Work.size());
  j.LogKept = d.Log.size();
  j.LogKeptCrc = Crc(d.Log, d.Log.size());
  d.J = j;  // the journal replaced, atomically
  s.Step();
  d.Log.clear();
  s.Write(d.Log, d.Work.substr(0, d.J.Saved));
  s.Step();
  d.HasJournal = false;
}

void Recover(Disk& d, long budget) {
  Steps s(budget);
  if (!d.HasJournal) return;
  std::vector<std::string> expected;
  uint64_t log_from = 0;
  if (d.J.State == JournalState::Restoring) {
    bool intact = d.Log.size() >= d.J.LogKept && Crc(d.Log, d.J.LogKept) == d.J.LogKeptCrc;
    bool same = d.J.Saved >= d.J.LogKept && Crc(d.Work, d.J.LogKept) == d.J.LogKeptCrc;
    RestoreStart rs = ChooseRestoreStart(d.J.LogKept, intact, same);
    log_from = rs.LogFrom;
    if (rs.Expected == ExpectFrom::Start) expected = Texts(d.Work.substr(0, d.J.Saved));
    if (rs.Expected == ExpectFrom::Kept)
      expected = Texts(d.Work.substr(d.J.LogKept, d.J.Saved - d.J.LogKept));
  } else {
    expected = TestPass(d.Work.substr(0, d.J.Copied));
  }
  std::string walked = d.Log.substr(log_from);
  std::vector<RawLine> lines = SplitLines(walked);
  VecSource src(expected);
  RecoveryWalk w(d.J.State, src);
  std::vector<LineOwner> owners;
  for (const RawLine& l : lines) owners.push_back(w.LogLine(l.Text, l.Eol));
  RecoveryPlan p = w.Finish();
  if (p.Action == RecoveryAction::Append) {
    s.Step();
    if (p.End == LogTail::Ours) d.Log.resize(log_from + p.WholeEnd);
    if (p.End == LogTail::Writers) s.Write(d.Log, "\r\n");
    for (size_t i = p.Matched; i < expected.size(); ++i) s.Write(d.Log, expected[i] + "\r\n");
    s.Step();
    d.HasJournal = false;
  } else if (p.Action == RecoveryAction::Restore) {
    uint64_t keep = d.J.State == JournalState::Restoring ? d.J.Saved : d.J.Copied;
    SaveAndRestore(d, s, lines, owners, keep);
  }
}

// A writer that appends after a torn write glues its line to the fragment
// (no run is there to end it). Such a line is split again here; the
// fragment counts as a line when it is a writer's own, and is dropped when
// it is the start of a line the log holds whole.
std::vector<std::string> Unglued(const std::string& log, const std::vector<std::string>& late) {
  std::vector<std::string> lines, frags;
  for (const std::string& l : Texts(log)) {
    bool split = false;
    for (const std::string& w : late) {
      size_t at = l.find(w);
      if (at != std::string::npos && at > 0) {
        frags.push_back(l.substr(0, at));
        lines.push_back(w);
        split = true;
        break;
      }
    }
    if (!split) lines.push_back(l);
  }
  std::vector<std::string> out;
  for (const std::string& f : frags) {
    bool dup = false;
    for (const std::string& l : lines) dup = dup || l.compare(0, f.size(), f) == 0;
    if (!dup) out.push_back(f);
  }
  // Fragments go first: their order among the lines is not looked at.
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

void CheckWhole(const Disk& d, const std::string& copy, const std::vector<std::string>& writers,
                const std::vector<std::string>& late, const std::vector<std::string>& unmatched,
                const std::string& trace) {
  ASSERT_FALSE(d.HasJournal) << trace;
  std::vector<std::string> lines = Unglued(d.Log, late);
  for (const std::string& w : writers)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), w), 1) << trace << " writer " << w;
  std::vector<std::string> rest;
  for (const std::string& l : lines)
    if (std::find(writers.begin(), writers.end(), l) == writers.end()) rest.push_back(l);
  // Either the interrupted pass finished, or the copy came back whole; after
  // an edit the walk's unmatched lines follow the copy.
  bool finished = rest == TestPass(copy);
  std::vector<std::string> back = Texts(copy);
  back.insert(back.end(), unmatched.begin(), unmatched.end());
  bool restored = rest == back;
  EXPECT_TRUE(finished || restored) << trace << "\n" << d.Log;
}

}  // namespace

TEST(RecoveryWalk, CrashDuringRecoveryAndPlanAgain) {
  const std::string copy = Join({"+ 20 Dec 01:00:00 BINK a  ", "- 20 Dec 01:00:01 BINK dbg",
                                 "+ 21 Dec 02:00:00 BINK b", "", "+ 22 Dec 03:00:00 BINK c",
                                 "- 22 Dec 03:00:01 BINK dbg2", "+ 22 Dec 03:00:02 BINK d"});
  const std::vector<std::string> pass = TestPass(copy);
  struct Start {
    const char* Name;
    std::string Log;  // what the interrupted run left
    std::vector<std::string> Unmatched;  // its lines that are no writer's
  };
  const std::string w0 = "+ 22 Dec 09:00:00 MAIL w0";
  const std::vector<Start> starts = {
      {"nothing written", "", {}},
      {"part written, a writer between", Join({pass[0], w0, pass[1]}), {}},
      {"torn write of ours", Join({pass[0], pass[1], pass[2]}) + "+ 22 D", {}},
      {"edited: one of ours removed", Join({pass[0], w0, pass[2], pass[3]}), {pass[2], pass[3]}},
      {"a writer's unfinished line", Join({pass[0]}) + "+ 22 Dec 09:00:00 MAIL w0", {}},
  };
  int tried = 0;
  for (const Start& st : starts) {
    std::vector<std::string> writers;
    if (st.Log.find(w0) != std::string::npos) writers.push_back(w0);
    for (long crash1 = 0;; ++crash1) {
      Disk d;
      d.Log = st.Log;
      d.Work = copy;
      d.J.State = JournalState::Emptied;
      d.J.Copied = copy.size();
      bool done1 = false;
      try {
        Recover(d, crash1);
        done1 = true;
      } catch (const Crash&) {
      }
      // A writer appends while no run holds the log, then a second crash
      // at every point of the second recovery, then a third, uninterrupted.
      std::string w1 = "+ 22 Dec 10:00:00 MAIL after crash " + std::to_string(crash1);
      d.Log += w1 + "\r\n";
      std::vector<std::string> ws = writers;
      ws.push_back(w1);
      for (long crash2 = 0; crash2 < 400; crash2 += 7) {
        Disk d2 = d;
        try {
          Recover(d2, crash2);
        } catch (const Crash&) {
        }
        Recover(d2, -1);
        ++tried;
        std::string trace = std::string(st.Name) + " crash1 " + std::to_string(crash1) +
                            " crash2 " + std::to_string(crash2);
        CheckWhole(d2, copy, ws, {w1}, st.Unmatched, trace);
        if (HasFatalFailure() || HasFailure()) return;
      }
      if (done1) break;
    }
  }
  EXPECT_GT(tried, 1000);
}
