// The rules by which a log line is trimmed, dated, aged and admitted by the
// severity filter. Pure functions over their arguments.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sizes.h"
#include "rules/filters.h"

namespace rules {

inline constexpr std::array<uint8_t, 12> DaysBefore = {0,  31, 28, 31, 30, 31,
                                                       30, 31, 31, 30, 31, 30};
inline constexpr std::array<std::string_view, 12> MonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Drops trailing blanks and NULs.
std::string_view TrimRight(std::string_view line);

int16_t DayOfYear(int month, int day);

// Signed 32-bit conversion: leading blanks, optional sign, decimal digits or
// "$" and hexadecimal digits, nothing after them. Shared by the dates of the
// log and the numbers of the command line.
bool ToInteger(std::string_view text, int32_t& value);

struct Date {
  bool IsEntry = false;
  int16_t Day = 0;
};

// `text` is the line from column 3 on, at most six characters.
Date EntryDate(std::string_view text);

// The date text of a line: columns 3 to 8, fewer when the line is shorter.
inline std::string_view DateText(std::string_view line) {
  return line.size() > 2 ? line.substr(2, 6) : std::string_view();
}

// A calendar date with its year.
struct Ymd {
  int Year = 0, Month = 0, Day = 0;
};

bool IsLeapYear(int year);
// Days since 1 January 1970 (negative before).
int64_t DaysFromCivil(const Ymd& d);
// Whether the date exists in the Gregorian calendar.
bool IsValidDate(const Ymd& d);

// Columns 3 to 4 convert to a day of 1 to 31 and columns 6 to 8 are a month
// name exactly; `day` receives the day number.
bool ProperDate(std::string_view line, int16_t& day);

// Columns 3 to 8 of a line of at least eight bytes, the only ones that
// make a proper date: a line with the same key as the last properly dated
// one has its date, which most lines of a log share with the line before.
inline uint64_t DateKey(const char* line) {
  uint64_t k;
  __builtin_memcpy(&k, line, sizeof k);
  if constexpr (std::endian::native == std::endian::little) return k >> 16;
  else return k << 16;
}

// The line that the husky tools write at the start of every program run,
// "----------  Tue 22 Dec 2026, hpt/lnx 1.9.0" or, older,
// "----------  Fri  8 May 98, hpt v0.19". Matched one byte at a time, so
// that the copy can match it on lines that span its blocks.
class HeaderMatch {
 public:
  // False once the bytes so far cannot begin a header, or once one is
  // complete; no more bytes are needed then.
  bool Wants() const { return state_ != kFailed && state_ != kDone; }
  void Step(char c);
  // A complete header with a date that exists.
  bool Matched(Ymd& date) const;

 private:
  enum State : uint8_t { kDashes, kBlanks1, kWeekday, kBlanks2, kDay, kMonth, kSpace, kYear,
                         kDone, kFailed };
  State state_ = kDashes;
  uint8_t count_ = 0;  // dashes (capped), or characters of the current field
  char name_[3] = {};
  int day_ = 0, month_ = 0, year_ = 0;
};

bool HuskyHeader(std::string_view line, Ymd& date);
// Columns 3 to 10 are a time: two digits, ":" or ".", two digits, the same
// separator, two digits.
bool HuskyTime(std::string_view line);

// Dated tomorrow or the day after, across the new year too.
bool IsAhead(int16_t day, int16_t today);
// Years back of the last properly dated line of a log.
int LastYearsBack(int16_t last_day, int16_t today);
// The age in days of a properly dated line.
int ProperAge(int16_t day, int16_t today, int years_back);

// A boundary between two consecutive properly dated lines: a log runs
// forward in time, so a large step back is a new year.
inline bool IsYearBoundary(int16_t earlier, int16_t later) { return later < earlier - 180; }

// Dates the lines of a log in order, from its Shape and today's date.
class LineDater {
 public:
  LineDater() = default;
  LineDater(const Shape& shape, const Ymd& today);
  Dated Date(std::string_view line) {
    // A line dated as the last proper one changes nothing.
    if (line.size() >= 8 && have_key_ && DateKey(line.data()) == key_) return keyed_;
    return DateAnew(line);
  }
  // Years back of the current properly dated lines.
  int YearsBack() const { return last_back_ + boundaries_left_; }
  // Takes over the lines that `copy`, made from an empty Shape, has dated.
  void ContinueFrom(const LineDater& copy);

 private:
  Dated DateAnew(std::string_view line);

  int16_t today_ = 0;
  int64_t today_days_ = 0;
  int last_back_ = 0;
  int boundaries_left_ = 0;
  bool have_prev_ = false;
  int16_t prev_ = 0;
  bool husky_ = false;
  int16_t husky_day_ = 0;
  int husky_age_ = 0;
  // The last properly dated line's DateKey and date, while valid.
  bool have_key_ = false;
  uint64_t key_ = 0;
  Dated keyed_;
};

// Where the pass may start: after the leading lines it would drop without
// a trace, with what it would know there.
struct PassStart {
  uint64_t Offset = 0;  // bytes into the work file
  uint64_t Lines = 0;   // lines before it
  LineDater Dater;      // made from an empty Shape, for ContinueFrom
};

// The line end a log starts with.
enum class FirstEnd : uint8_t { None, Lf, CrLf, Cr };

// Follows the lines of the copy as the pass will judge them, to find the
// leading run it drops without a trace. A proper line's age needs the
// years back, known only at the log's end: for each count of them that is
// still possible (a window of three) the first line that would leave a
// trace is kept, and the choice is made once the copy is complete.
class PrefixFinder {
 public:
  PrefixFinder() = default;
  PrefixFinder(const Filters& f, const Ymd& today);
  bool Following() const { return following_; }
  // A whole line dated as the last proper line, which changes nothing but
  // the count: counted, and true. Short, so that the copy's loop holds it.
  bool Repeats(const char* line, size_t len) {
    if (!have_key_ || len < 8 || len + 2 > platform::kReadBufferSize || DateKey(line) != key_)
      return false;
    ++lines_;
    return true;
  }
  // A whole line of the copy, starting `start` bytes in; its date as the
  // pass's dater gives it.
  Dated Line(std::string_view raw, uint64_t start);
  // A line not seen whole (it spans the copy's blocks): the run ends there.
  void Unseen(uint64_t start);
  // The start, once the copy is complete: `shape` is the whole log's,
  // `next` the offset after its last whole line.
  PassStart Decide(const Shape& shape, uint64_t next) const;

 private:
  struct Mark {
    uint64_t Offset = 0;
    uint64_t Lines = 0;
    LineDater Dater;
  };
  struct Found {
    int YearsBack = 0;  // of the log's end: last_back plus every boundary
    Mark At;
  };
  Mark Here(uint64_t offset, const LineDater& d) const { return {offset, lines_, d}; }
  void Stop(const Mark& m);
  void Slide(int segment);

  bool on_ = false;
  bool following_ = false;
  Filters filters_;
  Ymd today_;
  LineDater dater_;
  uint64_t lines_ = 0;
  // Bit y+1 of a day: a proper line of that day, y years back, leaves a
  // trace.
  uint8_t traced_[367] = {};
  int segment_ = 0;      // year boundaries seen
  uint8_t pending_ = 0;  // bits of traced_ without a Found yet
  Found found_[3];
  int nfound_ = 0;
  bool stopped_ = false;
  Mark stop_;
  // The DateKey of the last proper line under the age filter, while a line
  // with that key changes nothing but the count.
  bool have_key_ = false;
  uint64_t key_ = 0;
  Dated keyed_;
  // The same with the filters off, as when the log has no dated lines.
  bool bare_following_ = false;
  Mark bare_stop_;
};

// Learns a log's Shape from its bytes, fed in pieces of any size. Lines end
// as the pass's reader ends them: at CR LF, a lone CR or a lone LF. Keeps
// only the first bytes of the current line.
class LogShape {
 public:
  void Feed(const char* p, size_t n);
  void Feed(std::string_view s) { Feed(s.data(), s.size()); }
  // What was learned, an unfinished last line counted as a line.
  Shape Learned() const;
  // From now on the lines are also followed for the pass's start.
  void FindPrefix(const Filters& f, const Ymd& today) { prefix_ = PrefixFinder(f, today); }
  // Where the pass starts over the bytes fed so far (offset 0 when the
  // prefix was not followed).
  PassStart Prefix() const { return prefix_.Decide(Learned(), next_); }
  FirstEnd FirstLineEnd() const;

 private:
  static constexpr size_t kHead = 8;
  void Take(const char* p, const char* e);
  void Line(const char* p, size_t len);
  void Follow(const char* p, size_t len, uint64_t start);
  static void EndLine(Shape& shape, const char* head, size_t len, const HeaderMatch& header);

  Shape shape_;
  char head_[kHead] = {};
  uint8_t head_len_ = 0;
  bool in_line_ = false;
  bool skip_lf_ = false;  // a CR ended the last piece
  HeaderMatch header_;
  bool have_key_ = false;  // the DateKey of the last proper line
  uint64_t key_ = 0;
  uint64_t fed_ = 0;      // bytes fed
  uint64_t next_ = 0;     // where the next line starts
  FirstEnd first_ = FirstEnd::None;
  bool first_cr_ = false;  // the first line end is a CR at a piece's end
  PrefixFinder prefix_;
};

// Warnings shown in one run; the rest are counted.
constexpr uint64_t kMaxWarnings = 100;
// The line as a warning shows it: at most 255 bytes, then "..." if longer.
std::string WarningText(std::string_view line);
std::string MoreWarningsText(uint64_t more);

}  // namespace rules
