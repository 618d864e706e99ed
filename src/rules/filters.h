// What the pass judges a line by: the line's date, the filters the command
// line asked for, and the verdict. Inlined, since it runs for every line.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rules {

using LevelSetT = std::bitset<256>;

// Severity characters of levels 0 to 6. binkd writes "?" for its errors.
inline constexpr std::array<std::string_view, 7> LevelTable = {"!", "+?", "*", "-",
                                                               "#", ":",  " "};
LevelSetT BuildLevelSet(int level);

// What the copy learns of a log from its bytes. dater.h has the rules that
// fill it.
struct Shape {
  bool AnyProper = false;   // a properly dated line
  bool AnyHeader = false;   // a run header
  int Boundaries = 0;       // new years between properly dated lines
  // D of the last properly dated line outside the stretches out of order,
  // and before the open step.
  int16_t LastDay = 0;
  int16_t PrevDay = 0;      // D of the last properly dated line
  uint32_t Steps = 0;       // steps of more than 180 days between them
  // The steps (counted from 1) that start a stretch out of order.
  std::vector<uint32_t> OutOfOrder;
  // The last step, while the lines after it may still turn out to be out
  // of order; the log's end and today decide it if nothing else does.
  struct Open {
    bool Any = false;
    bool Drop = false;     // a step back, else forward
    uint32_t Step = 0;
    int16_t Last = 0;      // D of the last line after it
    uint8_t Dates = 0;     // dates after it
    // The years of the last line with its year after it.
    bool Anchor = false;
    int AnchorYear = 0, AnchorBoundaries = 0;
    bool operator==(const Open&) const = default;
  } Pending;
  // The years of the last line with its year outside the stretches: the
  // boundaries above it and its year.
  bool Anchor = false;
  int AnchorYear = 0, AnchorBoundaries = 0;
  bool AnyDated() const { return AnyProper || AnyHeader; }
  bool operator==(const Shape&) const = default;
};

// A line's date as the pass judges it.
// Eight bytes, returned in one register: built in memory and read back
// whole, a larger one stalls the pass on every line.
struct Dated {
  bool IsEntry : 1 = false;
  bool Husky : 1 = false;   // a run header or a time line: no level test, no warning
  bool Proper : 1 = false;  // properly dated: its age needs the log's end
  int16_t Day = 0;
  int Age = 0;              // in days; recent when not above MaxDays
};
static_assert(sizeof(Dated) == 8);

// The filters of one run, made once from the command line (or from the
// journal of an interrupted run).
struct Filters {
  // Entries older than this many days go, until the first recent one ends
  // the cut; off when empty.
  std::optional<int16_t> MaxDays;
  // Entries whose severity is not of this level or a lower one go; off
  // when empty. Levels holds the level's severity characters.
  std::optional<int16_t> Level;
  LevelSetT Levels;
  bool RemoveEmpty = false;
  // Undated lines after the cut are reported; off on a log without dates,
  // where every line would be.
  bool WarnUndated = true;

  static Filters Make(std::optional<int16_t> max_days, std::optional<int16_t> level,
                      bool remove_empty);
  // Without a date the rules can read, the age and level filters would
  // delete every line: on a log without dated entries they go off.
  bool GoOffFor(const Shape& shape) const { return (MaxDays || Level) && !shape.AnyDated(); }
  Filters DatesOff() const {
    Filters f = *this;
    f.MaxDays.reset();
    f.Level.reset();
    return f;
  }
  // The filters that apply to a log of this shape.
  Filters For(const Shape& shape) const { return GoOffFor(shape) ? DatesOff() : *this; }
};

// A trimmed line of `Len` bytes as the pass judges it: its judged columns
// (empty when they are blanks) and their date.
struct DatedLine {
  Dated Date;
  std::string_view Judged;
  size_t Len = 0;
};

// What the pass does with a line.
struct LineVerdict {
  bool Keep = false;
  bool Warn = false;     // an undated line after the cut
  bool EndsCut = false;  // the first recent entry: the age filter goes off
  // Removed by the level for a severity character that no level has: the
  // run counts them.
  bool Unlevelled = false;
  // Dropped with no output, no warning and no change but a line read.
  bool Traceless() const { return !Keep && !Warn && !EndsCut && !Unlevelled; }
};

// A severity character that some level keeps.
inline bool OfSomeLevel(char c) {
  for (std::string_view l : LevelTable)
    if (l.find(c) != std::string_view::npos) return true;
  return false;
}

// The pass's decision on a line; `prev_empty`: the last line written was
// empty.
inline LineVerdict Judge(const DatedLine& l, const Filters& f, bool prev_empty) {
  const Dated& d = l.Date;
  LineVerdict v;
  v.Keep = true;
  if (d.IsEntry) {
    if (f.MaxDays) {
      if (d.Age <= *f.MaxDays) v.EndsCut = true;
      else v.Keep = false;
    }
    // A husky line's first character is a category, not a severity.
    if (f.Level && v.Keep && !d.Husky) {
      v.Keep = f.Levels.test(static_cast<unsigned char>(l.Judged[0]));
      v.Unlevelled = !v.Keep && !OfSomeLevel(l.Judged[0]);
    }
  } else if (l.Len > 0 && !f.MaxDays) {
    v.Warn = f.WarnUndated;
  } else if (f.RemoveEmpty || prev_empty) {
    v.Keep = false;
  }
  return v;
}

}  // namespace rules
