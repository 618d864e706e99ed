#include "rules/shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using namespace rules;

namespace {

// 10 March: the log's end decides an open step by it.
constexpr int16_t kToday = 69;

// `log` fed in pieces of `piece` bytes, its lines followed for the pass's
// start under `follow` when given.
LogShape Fed(std::string_view log, size_t piece, const Filters* follow = nullptr) {
  LogShape l;
  if (follow) l.FindPrefix(*follow, {2026, 3, 10});
  for (size_t i = 0; i < log.size(); i += piece) l.Feed(log.substr(i, piece));
  return l;
}

Shape ShapeIn(std::string_view log, size_t piece) {
  return Settled(Fed(log, piece).Learned(), kToday);
}

}  // namespace

// The same shape whatever the pieces, line ends split or not.
TEST(LogShape, LearnsFromPiecesOfAnySize) {
  struct Case {
    const char* what;
    std::string log;
    bool proper, header;
    int boundaries;
    int16_t last;
  } cases[] = {
      {"empty", "", false, false, 0, 0},
      {"one year", "+ 20 Dec a\r\n+ 30 Dec b\r\n+ 02 Jan c\r\n", true, false, 1, 2},
      {"three years, lone LF",
       "+ 01 Aug a\n+ 01 Jan b\n+ 02 Jan\n+ 03 Jan\n+ 04 Jan\n+ 01 Aug c\n+ 02 Aug\n+ 03 Aug\n"
       "+ 04 Aug\n+ 01 Jan d\n+ 10 Mar e\n",
       true, false, 2, 69},
      {"half a year apart: the lines between are out of order",
       "+ 01 Aug a\n+ 01 Jan b\n+ 01 Aug c\n+ 01 Jan d\n+ 10 Mar e\n", true, false, 1, 69},
      {"a glitch at the end, today's year before it", "+ 01 Mar a\n+ 09 Mar b\n+ 01 Dec c\n",
       true, false, 0, 68},
      {"small steps back are no boundary", "+ 01 Dec a\r+ 01 Jul b\r+ 10 Jul c", true, false,
       0, 191},
      {"last line without an end", "+ 01 Dec a\r\n+ 05 Jan", true, false, 1, 5},
      {"lone CR ends a line", "+ 01 Dec a\r+ 05 Jan b\r", true, false, 1, 5},
      {"lone CR inside the first LF line", "+ 01 Dec a\r+ 05 Jan b\n+ 02 Dec c\n", true, false,
       0, 336},
      {"lone CR inside a CR LF line", "+ 20 Dec a\r\n+ 05 Jan b\r+ 02 Dec\r\n", true, false, 1,
       5},
      {"a CR at the end of an LF log", "+ 01 Dec a\n+ 02 Dec b\r", true, false, 0, 336},
      {"CR then LF is one end", "+ 01 Dec a\r\n\n+ 05 Jan b\n", true, false, 1, 5},
      {"undated only", "Dec 22 15:01:57 x\n1 07:25:16 y\n", false, false, 0, 0},
      {"husky header", "----------  Tue 22 Dec 2026, hpt\n1 07:25:16  Start\n", false, true,
       0, 0},
      {"husky header, last line", "x\n----------------  Fri  8 May 98, hpt v0.19", false,
       true, 0, 0},
      {"header not at a line start", "x ----------  Tue 22 Dec 2026, hpt\n", false, false, 0,
       0},
      {"improper dates skipped", "+ 01 Dec a\n+ 40 Jan b\n+ 05 xxx c\n+ 02 Dec d\n", true,
       false, 0, 336},
  };
  for (auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1000}}) {
      Shape s = ShapeIn(c.log, piece);
      EXPECT_EQ(s.AnyProper, c.proper) << c.what << " " << piece;
      EXPECT_EQ(s.AnyHeader, c.header) << c.what << " " << piece;
      EXPECT_EQ(s.Boundaries, c.boundaries) << c.what << " " << piece;
      if (c.proper) { EXPECT_EQ(s.LastDay, c.last) << c.what << " " << piece; }
      EXPECT_EQ(s.AnyDated(), c.proper || c.header) << c.what;
    }
  }
}

// The log's line ends: its first LF or CR LF, also after lone CRs; CR
// only when no LF comes.
TEST(LogShape, LineEndsFromTheFirstLfOrCrLf) {
  struct Case { const char* log; platform::Eol eol; } cases[] = {
      {"", platform::Eol::None},           {"a", platform::Eol::None},
      {"a\rb\r", platform::Eol::Cr},      {"a\r", platform::Eol::Cr},
      {"a\rb\nc\r\n", platform::Eol::Lf}, {"a\rb\r\nc\n", platform::Eol::CrLf},
      {"a\r\n", platform::Eol::CrLf},     {"a\nb\r\n", platform::Eol::Lf},
  };
  for (const Case& c : cases) {
    std::string_view log = c.log;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{100}})
      EXPECT_EQ(Fed(log, piece).FirstLineEnd(), c.eol) << c.log << " " << piece;
  }
}

// The pass ends each line as the log's first (CR LF after a lone CR): a
// shorter end, or none on the last line, makes its output longer.
TEST(LogShape, OutputMayGrow) {
  struct Case { const char* log; bool grows; } cases[] = {
      {"", true},                {"a", true},              {"a\nb", true},
      {"a\n", false},            {"a\nb\r\n", false},      {"a\r\nb\r\n", false},
      {"a\r\nb\n", true},        {"a\nb\r\nc\n", false},   {"a\rb\r", true},
      {"a\rb\r\nc\r\n", false},  {"a\r\nb\rc\r\n", false}, {"a\r\nb\r", true},
      {"a\r\nb\rc\n", true},
  };
  for (const Case& c : cases) {
    std::string_view log = c.log;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{100}})
      EXPECT_EQ(Fed(log, piece).OutputMayGrow(), c.grows) << c.log << " " << piece;
  }
}

// An unfinished last line counts, and goes on when more bytes come.
TEST(LogShape, UnfinishedLineContinues) {
  LogShape l;
  l.Feed("+ 01 Dec a\n+ 0");
  EXPECT_EQ(l.Learned().LastDay, 335);
  l.Feed("5 Jan b\n");
  Shape s = Settled(l.Learned(), kToday);
  EXPECT_EQ(s.LastDay, 5);
  EXPECT_EQ(s.Boundaries, 1);
  // A CR at a piece's end: the LF that follows is not another line.
  LogShape c;
  c.Feed("----------  Tue 22 Dec 2026, hpt\r");
  c.Feed("\n");
  EXPECT_TRUE(c.Learned().AnyHeader);
}


// The copy's shape learning is the same whether it follows the lines for
// the pass's start or not, and the start it finds lies on a line's start.
TEST(LogShape, FollowingTheLinesLearnsTheSameShape) {
  const std::string log =
      "+ 20 Dec 2024 old\r\n\r\n----------  Tue 02 Jan 2025, hpt\r\n  10:00:00 x\r\n"
      "+ 05 Mar 2025 old\n+ 06 Mar\n+ 07 Mar\n+ 08 Mar\n+ 20 Dec 2025 old\n+ 21 Dec\n+ 22 Dec\n"
      "+ 23 Dec\n+ 08 Mar 2026 new\r\nundated\r\n";
  for (size_t piece : {1, 2, 3, 7, 1000}) {
    const Filters aged = Filters::Make(7, std::nullopt, true);
    const LogShape plain = Fed(log, piece), follow = Fed(log, piece, &aged);
    EXPECT_TRUE(plain.Learned() == follow.Learned());
    EXPECT_EQ(follow.FirstLineEnd(), platform::Eol::CrLf);
    // In one piece the old lines are skipped up
    // to the first recent one; smaller pieces split lines and end it sooner.
    uint64_t start = follow.Prefix().Offset;
    if (piece == 1000) {
      EXPECT_EQ(start, log.find("+ 08 Mar 2026"));
    } else {
      EXPECT_LE(start, log.find("+ 08 Mar 2026"));
    }
  }
}

// Without an age cut the learning may stop early, never where what the pass
// is told could differ: the line ends, the last line, the log being dated.
// With one the whole shape is learned.
TEST(LogShape, StopsLearningOnlyWhatNoFilterAsks) {
  const std::string dated = "  01 Dec a\n+ 20 Dec 2025 b\n~ 02 Jan c\n";
  const std::string logs[] = {
      dated + "+ 03 Jan d\n",
      dated + "+ 03 Jan d",                                      // unfinished
      dated + "+ 03 Jan d\r",                                    // CR at the end
      dated + "+ 03 Jan d\r\n",                                  // CR LF ends it
      "  01 Dec a\r\n+ 02 Dec b\r\n+ 03 Dec c\r\n+ 10 Jan d\r\n",  // CR LF throughout
      "  01 Dec a\r\n+ 02 Dec b\r\n+ 03 Dec c\r\n+ 10 Jan d\n",    // then a lone LF
      "\n\n~ 01 Dec a\n\n+ 02 Dec b\n+ 03 Dec c\n",              // a leading run to skip
      "undated\nstill\n+ 05 Mar late\n+ 06 Mar\n",
      "+ 01 Dec abc\nxy\r\n",  // the first 16 bytes end in the CR of a CR LF
  };
  const std::optional<int16_t> none;
  const Filters without[] = {Filters::Make(none, 6, false), Filters::Make(none, none, true),
                             Filters::Make(none, 3, true)};
  for (const std::string& log : logs) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{16}, size_t{1000}}) {
      const LogShape plain = Fed(log, piece);
      const Filters aged = Filters::Make(7, none, true);
      EXPECT_TRUE(Fed(log, piece, &aged).Learned() == plain.Learned()) << log << " " << piece;
      for (const Filters& f : without) {
        const LogShape l = Fed(log, piece, &f);
        EXPECT_EQ(l.FirstLineEnd(), plain.FirstLineEnd()) << log << " " << piece;
        EXPECT_EQ(l.OutputMayGrow(), plain.OutputMayGrow()) << log << " " << piece;
        EXPECT_EQ(l.Learned().AnyDated(), plain.Learned().AnyDated()) << log << " " << piece;
        EXPECT_EQ(f.For(l.Learned()).Level, f.For(plain.Learned()).Level) << log;
      }
    }
  }
}
