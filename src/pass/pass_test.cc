/*
 * Sends small logs through the pass and compares the bytes written, the console text and the
 * counters with what is wanted. One helper works in memory with the shape learned from the input,
 * the other through files on disk with a default shape, and both turn the pass's result into one
 * record for the tests. The cases go from single lines, each a row of the decision, to whole logs
 * where one line's outcome changes the next one's, and end with lines longer than the reader's
 * buffer.
 */
#include "pass/pass.h"

#include <gtest/gtest.h>

#include <string>

#include "pass/pass_testutil.h"
#include "rules/dater.h"
#include "rules/shape.h"
#include "testutil.h"

using passtest::FiltersOf;
using passtest::kToday;
using passtest::Settings;

namespace {

// What a run leaves behind. age_after is true when the age filter was still on at the end, so no
// recent entry had switched it off; prev_empty_after tells whether the last line written was
// empty, and keeps the value passed in when nothing was written.
struct Pass {
  std::string out;
  std::string console;
  bool age_after = false;
  bool prev_empty_after = false;
  uint64_t read = 0, kept = 0;
};

// Expects the pass to have reached the reader's end, so a test that goes through here need not
// check that itself. The texts in p must be complete by now, as only the counters and flags are
// filled in.
Pass TakeResult(const pass::PassResult& r, Pass p) {
  EXPECT_EQ(r.End, pass::PassEnd::Done);
  p.age_after = r.Cutting;
  p.prev_empty_after = r.PrevEmpty;
  p.read = r.LinesRead;
  p.kept = r.LinesKept;
  return p;
}

Pass RunPass(const std::string& input, const Settings& set,
             platform::ConsoleStyle style = {}) {
  Pass p;
  platform::Console con(&p.console, style);
  rules::LogShape shape;
  // The whole input is fed before the pass starts, since the dater is built from what the shape
  // has learned by then.
  shape.Feed(input);
  platform::TextReader in;
  platform::TextWriter out;
  in.OpenMemory(input);
  out.OpenMemory(&p.out);
  pass::PassResult r = pass::Pass(FiltersOf(set), rules::LineDater(shape.Learned(), kToday),
                                  in, out, con, nullptr, set.prev_empty);
  EXPECT_TRUE(out.Close().Ok());
  // The console and the writer hold pointers into p, so it may be moved from only here, after the
  // close, when nothing more is written through them.
  return TakeResult(r, std::move(p));
}

// The same pass through real files and their buffers.
Pass RunPassOnFiles(const std::string& input, const Settings& set) {
  Pass p;
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("work"), input);
  platform::Console con(&p.console);
  platform::TextReader in;
  platform::TextWriter out;
  if (!in.Open(dir.File("work")).Ok() || !out.Open(dir.File("log")).Ok()) {
    // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded and
    // the empty result handed back.
    ADD_FAILURE() << "the pass's files cannot be opened in " << dir.Path();
    return p;
  }
  pass::PassResult r = pass::Pass(FiltersOf(set), rules::LineDater(rules::Shape{}, kToday),
                                  in, out, con, nullptr, set.prev_empty);
  EXPECT_TRUE(out.Close().Ok());
  // The file is read only after the close, as text may wait in the writer's buffer until then.
  p.out = testutil::ReadFile(dir.File("log"));
  return TakeResult(r, std::move(p));
}

// The expected console text for a line short enough to be shown whole.
std::string Warning(const std::string& line) { return "Unrecognised entry: " + line + "\n"; }

// One line through the pass, for each row of the decision.
TEST(FilterPass, DecisionTable) {
  const Settings none;
  // Today is 15 March in these rows and the limit is 7 days: 8 March is still kept, 7 March is
  // dropped.
  const Settings age{true};
  struct Case {
    const char* what;
    // A std::string and not a C string, because one row holds NULs and gives its length of 5
    // explicitly.
    std::string line;  // without its end
    // In order: age filter, level (-1 for no level test), remove empty lines, and whether the line
    // written before this one was empty.
    Settings set;
    bool written;
    bool age_after;
    bool warned;
  } cases[] = {
      // Dated and recent while the age filter is on: written, filter off.
      {"recent", "+ 14 Mar 10:00:00 BINK hello", age, true, false, false},
      {"today", "+ 15 Mar 10:00:00 BINK", age, true, false, false},
      {"exactly MaxDays old", "+ 08 Mar 10:00:00 BINK", age, true, false, false},
      {"recent, passes level 0", "! 14 Mar 10:00:00 BINK", {true, 0}, true, false, false},
      {"recent, refused by level 0", "+ 14 Mar 10:00:00 BINK", {true, 0}, false, false, false},
      {"recent, unknown severity", "~ 14 Mar 10:00:00 BINK", {true, 6}, false, false, false},
      {"recent, empty rules do not apply", "+ 14 Mar x", {true, -1, true, true}, true, false,
       false},
      // Dated, not recent, filter on: dropped.
      {"8 days old", "+ 07 Mar 10:00:00 BINK", age, false, true, false},
      {"tomorrow counts as today", "+ 16 Mar 10:00:00 BINK", age, true, false, false},
      {"three days ahead is last year", "+ 18 Mar 10:00:00 BINK", age, false, true, false},
      {"old, in the level set", "! 01 Jan 10:00:00 BINK", {true, 6}, false, true, false},
      {"old, short date", "+ 5", age, false, true, false},
      // Dated, filter off: only the level test.
      {"old, no filter", "+ 01 Jan 10:00:00 BINK", none, true, false, false},
      {"level 1 accepts +", "+ 01 Jan 10:00:00 BINK", {false, 1}, true, false, false},
      {"level 1 refuses #", "# 01 Jan 10:00:00 BINK", {false, 1}, false, false, false},
      {"level 6 accepts blank", "  01 Jan 10:00:00 BINK", {false, 6}, true, false, false},
      {"level 5 refuses blank", "  01 Jan 10:00:00 BINK", {false, 5}, false, false, false},
      {"dated, empty rules do not apply", "+ 01 Jan", {false, -1, true, true}, true, false,
       false},
      {"short date", "+ 5", none, true, false, false},
      // Undated, not empty, filter off: written and warned about, always.
      {"undated", "Hello world", none, true, false, true},
      {"undated, whatever the level", "# hello", {false, 0, true, true}, true, false, true},
      {"control mark", "@", none, true, false, true},
      {"blank after the day", "+ 5 Jan 10:00:00 BINK", none, true, false, true},
      {"bad day", "+ xx Jan", {false, 6}, true, false, true},
      // Undated, not empty, filter on: the empty-line rules, no warning.
      {"undated in the cut", "Hello world", age, true, true, false},
      {"control mark in the cut", "@", age, true, true, false},
      {"undated in the cut, -0", "Hello world", {true, -1, true}, false, true, false},
      {"undated in the cut after empty", "Hello world", {true, -1, false, true}, false, true,
       false},
      // Empty, filter either way.
      {"empty", "", none, true, false, false},
      {"empty in the cut", "", age, true, true, false},
      {"empty, -0", "", {false, -1, true}, false, false, false},
      {"empty in the cut, -0", "", {true, -1, true}, false, true, false},
      {"empty after empty", "", {false, -1, false, true}, false, false, false},
      {"empty after empty in the cut", "", {true, -1, false, true}, false, true, false},
      {"blanks", "    ", none, true, false, false},
      {"blanks and NULs", std::string("  \0 \0", 5), none, true, false, false},
      {"blanks after empty", "   ", {false, -1, false, true}, false, false, false},
      {"blanks, -0", "   ", {false, -1, true}, false, false, false},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(c.line + "\r\n", c.set);
    std::string trimmed(rules::TrimRight(c.line));
    EXPECT_EQ(p.out, c.written ? trimmed + "\r\n" : "") << c.what;
    EXPECT_EQ(p.age_after, c.age_after) << c.what;
    EXPECT_EQ(p.console, c.warned ? Warning(trimmed) : "") << c.what;
    // A removed line leaves the flag as it was passed in. For "empty after empty" it goes in true,
    // the line is dropped and it stays true; a written line sets it by its own text.
    bool prev = c.written ? trimmed.empty() : c.set.prev_empty;
    EXPECT_EQ(p.prev_empty_after, prev) << c.what;
    EXPECT_EQ(p.read, 1u) << c.what;
    EXPECT_EQ(p.kept, c.written ? 1u : 0u) << c.what;
  }
}

// The first recent entry ends the cut even when the level test drops it.
TEST(FilterPass, AgeCut) {
  // The line of blanks goes although an old entry stands between it and the empty line before:
  // that entry was dropped, so the last line written is still an empty one.
  const std::string log =
      "+ 01 Mar 10:00:00 BINK old\r\n"
      "undated before the cut\r\n"
      "\r\n"
      "\r\n"
      "+ 02 Mar 10:00:00 BINK old\r\n"
      "    \r\n"
      "# 14 Mar 10:00:00 BINK recent, refused by level 2\r\n"
      "+ 01 Mar 10:00:00 BINK old, after the cut\r\n"
      "\r\n"
      "undated after the cut\r\n"
      "# 15 Mar 10:00:00 BINK refused by level 2\r\n"
      "! 16 Mar 10:00:00 BINK last year, after the cut\r\n";
  // Level 2 refuses "#", yet the "#" entry of 14 March still switches the age filter off, which is
  // why the 1 March entry after it is written.
  Pass p = RunPass(log, {true, 2});
  EXPECT_EQ(p.out,
            "undated before the cut\r\n"
            "\r\n"
            "+ 01 Mar 10:00:00 BINK old, after the cut\r\n"
            "\r\n"
            "undated after the cut\r\n"
            "! 16 Mar 10:00:00 BINK last year, after the cut\r\n");
  // The undated line before the cut is written without a warning, as warnings start only once the
  // age filter is off.
  EXPECT_EQ(p.console, Warning("undated after the cut"));
  EXPECT_FALSE(p.age_after);
  EXPECT_EQ(p.read, 12u);
  EXPECT_EQ(p.kept, 6u);
}

TEST(FilterPass, CutThatNeverEnds) {
  const std::string log = "+ 01 Mar a\nundated\n\n+ 02 Mar b\n\n";
  Pass p = RunPass(log, {true});
  // The second empty line is dropped, since the entry of 2 March that parted the two was itself
  // removed.
  EXPECT_EQ(p.out, "undated\n\n");
  EXPECT_EQ(p.console, "");
  EXPECT_TRUE(p.age_after);
}

TEST(FilterPass, EmptyLineRuns) {
  struct Case { bool remove_empty; std::string in, want; } cases[] = {
      {false, "! 14 Mar a\n\n\n\n! 14 Mar b\n\n\n", "! 14 Mar a\n\n! 14 Mar b\n\n"},
      {true, "! 14 Mar a\n\n\n\n! 14 Mar b\n\n\n", "! 14 Mar a\n! 14 Mar b\n"},
      {false, "\n\n! 14 Mar a\n", "\n! 14 Mar a\n"},
      {true, "\n\n! 14 Mar a\n", "! 14 Mar a\n"},
      {false, "! 14 Mar a\n  \n\t\n", "! 14 Mar a\n\n\t\n"},  // a TAB is no blank
      // A dropped dated line between two empty lines does not part them.
      {false, "! 14 Mar a\n\n+ 14 Mar b\n\n! 14 Mar c\n", "! 14 Mar a\n\n! 14 Mar c\n"},
  };
  for (const Case& c : cases) {
    // Level 0 keeps "!" and refuses "+", which the last row needs to have a dated line dropped
    // between two empty ones.
    Pass p = RunPass(c.in, {false, 0, c.remove_empty});
    EXPECT_EQ(p.out, c.want) << "-0 " << c.remove_empty << ": " << c.in;
  }
}

TEST(FilterPass, WarningStyle) {
  // The 14 March entry ends the cut, so "before" passes silently and "after" is warned about; the
  // bell, when on, comes ahead of the text.
  const std::string log = "+ 01 Mar old\nbefore\n+ 14 Mar recent\nafter\n";
  struct Case { platform::ConsoleStyle style; std::string want; } cases[] = {
      {{false, false}, Warning("after")},
      {{false, true}, std::string("\a").append(Warning("after"))},
      {{true, true}, std::string("\a").append(Warning("after"))},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(log, {true}, c.style);
    EXPECT_EQ(p.console, c.want) << "bell " << c.style.Bell;
    EXPECT_EQ(p.out, "before\n+ 14 Mar recent\nafter\n");
  }
}

TEST(FilterPass, LineEndsFollowTheLog) {
  // The first line end found decides for all written lines: LF gives LF, while CRLF, a lone CR or
  // no line end at all gives CRLF. Mixed ends are thus made uniform, and a last line without an
  // end gets one.
  struct Case { std::string in, want; } cases[] = {
      {"+ 14 Mar a\n+ 14 Mar b\r\n", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"+ 14 Mar a\r\n+ 14 Mar b\n", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"+ 14 Mar a\r+ 14 Mar b\n", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"+ 14 Mar a", "+ 14 Mar a\r\n"},
      {"+ 14 Mar a\n+ 14 Mar b", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"+ 14 Mar a\r\n+ 14 Mar b", "+ 14 Mar a\r\n+ 14 Mar b\r\n"},
      {"\n+ 14 Mar a", "\n+ 14 Mar a\n"},
      {"+ 14 Mar a   \n+ 14 Mar b  ", "+ 14 Mar a\n+ 14 Mar b\n"},
      {"   ", "\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(c.in, {});
    EXPECT_EQ(p.out, c.want) << c.in;
    EXPECT_EQ(p.console, "") << c.in;
  }
}

// A last line without a line end is judged like the others.
TEST(FilterPass, LastLineWithoutEnd) {
  // The last row ends in blanks with no line end: they trim to an empty line, which follows
  // another empty line and is dropped.
  struct Case { std::string in; Settings set; std::string out, console; } cases[] = {
      {"undated\n+ 01 Mar old", {true}, "undated\n", ""},
      {"+ 01 Mar old\n+ 14 Mar a", {true}, "+ 14 Mar a\n", ""},
      {"+ 14 Mar a\n# 01 Mar b", {false, 1}, "+ 14 Mar a\n", ""},
      {"+ 14 Mar a\nundated", {}, "+ 14 Mar a\nundated\n", Warning("undated")},
      {"+ 14 Mar a\n\n   ", {}, "+ 14 Mar a\n\n", ""},
  };
  for (const Case& c : cases) {
    Pass p = RunPass(c.in, c.set);
    EXPECT_EQ(p.out, c.out) << c.in;
    EXPECT_EQ(p.console, c.console) << c.in;
  }
}

TEST(FilterPass, EmptyLog) {
  Pass p = RunPass("", {true, 3, true});
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.console, "");
  EXPECT_EQ(p.read, 0u);
  // With no line read, nothing could switch the age filter off.
  EXPECT_TRUE(p.age_after);
}

// Without options: trimmed, runs of empty lines cut to one, every undated
// line warned about.
TEST(FilterPass, NoOptions) {
  const std::string log =
      "first  \r\n\r\n  \r\n\r\n+ 01 Jan 10:00:00 BINK x \r\n@\r\n\r\n"
      "~ 02 Jan\r\nlast";
  Pass p = RunPass(log, {});
  EXPECT_EQ(p.out,
            "first\r\n\r\n+ 01 Jan 10:00:00 BINK x\r\n@\r\n\r\n~ 02 Jan\r\nlast\r\n");
  EXPECT_EQ(p.console, Warning("first") + Warning("@") + Warning("last"));
  EXPECT_EQ(p.read, 9u);
  // Of nine lines two are dropped: the second and third in the run of three empty ones, the middle
  // of which is blanks.
  EXPECT_EQ(p.kept, 7u);
}

TEST(FilterPass, MegabyteLineKeptWhole) {
  const std::string body(1 << 20, 'x');
  // The three blanks after the first body must go. The short third line shows that reading picks
  // up at the right place after two very long ones.
  const std::string log = "+ 14 Mar " + body + "   \n+ 14 Mar " + body + "\n+ 14 Mar end";
  const std::string want = "+ 14 Mar " + body + "\n+ 14 Mar " + body + "\n+ 14 Mar end\n";
  Pass mem = RunPass(log, {true});
  EXPECT_TRUE(mem.out == want) << "memory: " << mem.out.size() << " bytes";

  // The same through real files and their buffers.
  Pass files = RunPassOnFiles(log, {true});
  EXPECT_TRUE(files.out == want) << "files: " << files.out.size() << " bytes";
  EXPECT_EQ(files.console, "");
}

// Lines longer than the reader's buffer, through real files: each is judged
// by its first columns and streams through, its trailing blanks dropped, the
// blanks inside it kept, and one of blanks only is an empty line. The same
// log read from memory (whole lines) gives the same result.
TEST(FilterPass, LinesLongerThanTheBufferStreamThrough) {
  // A run of more than two buffers covers at least one whole buffer wherever it begins, so some
  // parts read from the file hold nothing but blanks.
  const size_t big = 2 * platform::TextReader::kBufferSize + 100;
  // The closing blanks are only counted while the line streams; as no text follows them, the count
  // is never written out.
  const std::string dated = "+ 14 Mar " + std::string(big, 'x') + std::string(big, ' ');
  // Here text does follow the blanks, so both held-back runs must be written in full, the leading
  // one included.
  const std::string inner = std::string(big, ' ') + "tail" + std::string(big, ' ') + "end";
  const std::string blanks(big, ' ');
  const std::string log = dated + "\n" + blanks + "\n" + blanks + "\n" + inner + "\n";
  struct Case {
    const char* name;
    bool remove_empty;
    std::string want;
  } cases[] = {
      {"empty lines kept once", false,
       "+ 14 Mar " + std::string(big, 'x') + "\n\n" + inner + "\n"},
      {"empty lines removed", true,
       "+ 14 Mar " + std::string(big, 'x') + "\n" + inner + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass mem = RunPass(log, {false, -1, c.remove_empty});
    EXPECT_TRUE(mem.out == c.want) << mem.out.size() << " vs " << c.want.size();

    Pass files = RunPassOnFiles(log, {false, -1, c.remove_empty});
    EXPECT_TRUE(files.out == c.want) << files.out.size() << " vs " << c.want.size();
    // Four lines, however many parts each took: only a line's first part is counted.
    EXPECT_EQ(files.read, 4u);
    // The line with blanks first is undated and warned about once.
    const std::string& console = files.console;
    // Equal first and last positions mean a single warning. They would also be equal with no
    // warning at all, which the next check rules out.
    EXPECT_EQ(console.find("Unrecognised entry: "), console.rfind("Unrecognised entry: "));
    EXPECT_NE(console.find("Unrecognised entry: "), std::string::npos);
  }
}

}  // namespace
