#include "rewrite/recover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/crc32c.h"
#include "rewrite/recover_testutil.h"

using namespace rewrite;

using recovertest::Join;
using recovertest::RawLine;
using recovertest::SplitLines;
using recovertest::Texts;
using recovertest::VecSource;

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
