// The filtering pass: each line of the work file judged, the kept ones
// written over the log. It takes everything it works on as arguments and
// returns what became of it; what a failure means for the run is the
// caller's to say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/outcome.h"
#include "platform/text.h"
#include "rules/filters.h"
#include "rules/dater.h"
#include "rules/shape.h"

namespace pass {

// Asked between lines; true stops the pass.
using StopCheck = bool (*)();

enum class PassEnd : uint8_t {
  Done,         // the reader's end
  Stopped,      // the stop check said so
  ReadFailed,   // Failure says why
  WriteFailed,  // Failure says why
  ArchiveFailed,  // a write to the archive; Failure says why
};

struct PassResult {
  PassEnd End = PassEnd::Done;
  platform::Outcome Failure;  // of the read or write that failed
  uint64_t LinesRead = 0;     // from where the reader stood
  uint64_t LinesKept = 0;
  uint64_t BytesKept = 0;     // of the kept lines, with their line ends
  // The removed lines, by why: too old (undated lines the cut dropped
  // too), the level, empty.
  uint64_t ByAge = 0;
  uint64_t ByLevel = 0;
  uint64_t Empty = 0;
  uint64_t Archived = 0;      // lines written to the archive
  // The first kept line, trimmed, and whether there was one.
  std::string FirstKept;
  bool AnyKept = false;
  uint64_t Warnings = 0;      // undated lines met after the cut, shown or not
  // Dated entries the level removed for a severity character of no level,
  // and those characters.
  uint64_t Unlevelled = 0;
  rules::LevelSetT UnlevelledChars;
  bool Cutting = false;       // the age filter met no recent entry
  bool PrevEmpty = false;     // the last line written was empty
};

// The line end that written lines get: the log's own convention, as the
// reader found it.
std::string_view OutputEol(const platform::TextReader& in);

// Reads `in` to its end, judging each line by `filters` with the dates
// `dater` gives, writing the kept ones to `out` and the warnings to `con`.
// `prev_empty`: the line written before the first was empty. `archive`
// (null: none) receives every removed line that is not empty, in order.
PassResult Pass(rules::Filters filters, rules::LineDater dater, platform::TextReader& in,
                platform::TextWriter& out, platform::Console& con, StopCheck stop,
                bool prev_empty = false, platform::TextWriter* archive = nullptr);

// Positions `in` where the copy found that the pass may start: after the
// leading lines it would drop without a trace. `dater` takes on what it
// would know there; `skipped` receives the count of those lines.
platform::Outcome SkipPrefix(const rules::LogShape& shape, platform::TextReader& in,
                             rules::LineDater& dater, uint64_t& skipped);

}  // namespace pass
