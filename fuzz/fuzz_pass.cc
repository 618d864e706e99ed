// Runs the filtering pass from memory to memory. The first four bytes choose
// the settings, the rest is the log, replaced as the copy into the work file
// replaces it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "pass/pass.h"
#include "rules/filters.h"
#include "rules/shape.h"
#include "rewrite/workfile.h"

using namespace rewrite;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const rules::Filters filters = rules::Filters::Make(
      data[0] & 1 ? std::optional<int16_t>(static_cast<int16_t>(1 + data[1] % 365)) : std::nullopt,
      data[0] & 2 ? std::optional<int16_t>(static_cast<int16_t>(data[2] % 7)) : std::nullopt,
      data[0] & 4);
  const int16_t today_number = static_cast<int16_t>(1 + data[3] % 365);
  std::string log(reinterpret_cast<const char*>(data) + 4, size - 4);
  ReplaceControls(log.data(), log.size());

  // The shape learned in one piece and in two is the same.
  rules::LogShape whole, split;
  whole.Feed(log);
  size_t cut = log.empty() ? 0 : data[1] % (log.size() + 1);
  split.Feed(log.data(), cut);
  split.Feed(log.data() + cut, log.size() - cut);
  rules::Shape a = whole.Learned(), b = split.Learned();
  if (!(a == b)) std::abort();
  int month = 1, day = today_number;
  while (month < 12 && day > rules::DaysBefore[month]) day -= rules::DaysBefore[month++];
  const rules::Ymd today{2024 + data[2] % 5, month, day};

  std::string console, out;
  platform::Console con(&console);
  platform::TextReader in;
  platform::TextWriter writer;
  in.OpenMemory(log);
  in.EndLinesAs(whole.FirstLineEnd());
  writer.OpenMemory(&out);
  // Nothing in memory can fail.
  pass::PassResult r = pass::Pass(filters, rules::LineDater(a, today), in, writer, con, nullptr);
  if (r.End != pass::PassEnd::Done || !writer.Close().Ok()) std::abort();

  // The written log: only whole lines, no control character but the line
  // ends and the lone CRs inside lines of LF or CR LF ends, no blank at a
  // line end, never two empty lines in a row, and no more lines than were
  // read.
  const bool cr_inside =
      whole.FirstLineEnd() == platform::Eol::Lf || whole.FirstLineEnd() == platform::Eol::CrLf;
  if (r.LinesKept > r.LinesRead) std::abort();
  std::string eol(pass::OutputEol(in));
  if (!out.empty() && out.compare(out.size() - eol.size(), eol.size(), eol) != 0) std::abort();
  size_t lines = 0, start = 0, prev_len = 1;
  while (start < out.size()) {
    size_t end = out.find(eol, start);
    if (end == std::string::npos) std::abort();
    std::string_view line(out.data() + start, end - start);
    for (char c : line)
      if (static_cast<unsigned char>(c) < 32 && !(cr_inside && c == '\r')) std::abort();
    if (!line.empty() && line.back() == ' ') std::abort();
    if (line.empty() && prev_len == 0) std::abort();
    prev_len = line.size();
    ++lines;
    start = end + eol.size();
  }
  if (lines != r.LinesKept) std::abort();

  // The pass started after the prefix the copy finds gives what the whole
  // pass gives, with the filters as the run sets them.
  rules::LogShape follow;
  follow.FindPrefix(filters, today);
  follow.Feed(log.data(), cut);
  follow.Feed(log.data() + cut, log.size() - cut);
  const rules::Filters fitted = filters.For(follow.Learned());
  struct Run {
    std::string out, console;
    pass::PassResult result;
  } runs[2];
  for (int skip = 0; skip < 2; ++skip) {
    Run& run = runs[skip];
    platform::Console run_con(&run.console);
    platform::TextReader run_in;
    platform::TextWriter run_out;
    run_in.OpenMemory(log);
    run_in.EndLinesAs(follow.FirstLineEnd());
    run_out.OpenMemory(&run.out);
    rules::LineDater dater(follow.Learned(), today);
    uint64_t skipped = 0;
    if (follow.Prefix().Offset > log.size()) std::abort();
    // A prefix with lines in it has a first line end.
    if (follow.Prefix().Offset > 0 && follow.FirstLineEnd() == platform::Eol::None)
      std::abort();
    if (skip && !pass::SkipPrefix(follow, run_in, dater, skipped).Ok()) std::abort();
    run.result = pass::Pass(fitted, dater, run_in, run_out, run_con, nullptr);
    if (run.result.End != pass::PassEnd::Done || !run_out.Close().Ok()) std::abort();
    run.result.LinesRead += skipped;
  }
  const pass::PassResult &r0 = runs[0].result, &r1 = runs[1].result;
  if (runs[0].out != runs[1].out || runs[0].console != runs[1].console ||
      r0.LinesRead != r1.LinesRead || r0.LinesKept != r1.LinesKept || r0.Cutting != r1.Cutting ||
      r0.Unlevelled != r1.Unlevelled || r0.UnlevelledChars != r1.UnlevelledChars)
    std::abort();
  return 0;
}
